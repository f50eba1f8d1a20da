// Membership of points in hard vertex hulls, decided end to end through CLP: hulls 1e6 from
// the origin, with axes of 1e-6 and 1e6, with nearly cancelling rays, repeated vertices,
// lower-dimensional hulls and points on facets. Inside points are explicit combinations of
// the generators, formed here in long double; outside points are shown to be clearly
// outside by a separating functional before they are tried.

#include "hull_problems.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zkt::clp::testing {
namespace {

using verification::VerificationStatus;

// lambda over the vertices (summing to 1) and mu >= 0 over the rays.
struct Weights {
    std::vector<double> vertices;
    std::vector<double> rays;
};

// base plus displacement, beyond every generator in the direction of `functional`.
struct Outside {
    Weights base;
    std::vector<double> displacement;
    std::vector<double> functional;
};

struct HardHull {
    std::string name;
    Rows vertices;
    Rows rays;
    std::vector<Weights> inside;
    std::vector<Outside> outside;

    std::uint64_t dimension() const { return vertices.front().size(); }
    std::uint64_t generators() const { return vertices.size() + rays.size(); }
};

// A deterministic value in [0, 1).
double pattern(std::uint64_t i, std::uint64_t salt) {
    const std::uint64_t h = ((i + 1) * 0x9E3779B97F4A7C15ULL) ^ ((salt + 1) * 0xC2B2AE3D27D4EB4FULL);
    return static_cast<double>((h >> 20) % 1000003) / 1000003.0;
}

// count points of [0, 1]^e.
Rows pattern_points(std::uint64_t count, std::uint64_t e, std::uint64_t salt) {
    Rows points(count, std::vector<double>(e));
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::uint64_t a = 0; a < e; ++a) points[i][a] = pattern(i * e + a, salt);
    }
    return points;
}

// The corners of [0, 1]^e; corner c has coordinate a equal to bit a of c.
Rows cube(std::uint64_t e) {
    Rows corners(std::uint64_t{1} << e, std::vector<double>(e));
    for (std::uint64_t c = 0; c < corners.size(); ++c) {
        for (std::uint64_t a = 0; a < e; ++a) corners[c][a] = static_cast<double>((c >> a) & 1U);
    }
    return corners;
}

// offset + scale * y, coordinate by coordinate.
Rows placed(const Rows& unit, const std::vector<double>& offset, const std::vector<double>& scale) {
    Rows points = unit;
    for (auto& y : points) {
        for (std::size_t a = 0; a < y.size(); ++a) y[a] = offset[a] + scale[a] * y[a];
    }
    return points;
}

Rows scaled(const Rows& rays, const std::vector<double>& scale) {
    return placed(rays, std::vector<double>(scale.size(), 0.0), scale);
}

// Weights of `count` generators from the pattern, every one positive.
std::vector<double> pattern_weights(std::uint64_t count, std::uint64_t salt, double sum) {
    std::vector<double> weights(count);
    double total = 0.0;
    for (std::uint64_t j = 0; j < count; ++j) total += weights[j] = 0.05 + pattern(j, salt);
    for (double& w : weights) w *= sum / total;
    return weights;
}

// Equal weights on the listed vertices, none elsewhere: a point of the face they span.
std::vector<double> on_face(std::uint64_t count, const std::vector<std::uint64_t>& face) {
    std::vector<double> weights(count, 0.0);
    for (const std::uint64_t i : face) weights[i] = 1.0 / static_cast<double>(face.size());
    return weights;
}

std::vector<double> uniform(std::uint64_t count) { return std::vector<double>(count, 1.0 / static_cast<double>(count)); }

// sum_i lambda_i V_i + sum_j mu_j R_j, in long double, rounded once per coordinate.
std::vector<double> combination(const HardHull& hull, const Weights& weights) {
    std::vector<double> x(hull.dimension());
    for (std::size_t a = 0; a < x.size(); ++a) {
        long double sum = 0.0L;
        for (std::size_t i = 0; i < hull.vertices.size(); ++i) {
            sum += static_cast<long double>(weights.vertices[i]) * hull.vertices[i][a];
        }
        for (std::size_t j = 0; j < hull.rays.size(); ++j) {
            sum += static_cast<long double>(weights.rays[j]) * hull.rays[j][a];
        }
        x[a] = static_cast<double>(sum);
    }
    return x;
}

std::vector<double> outside_point(const HardHull& hull, const Outside& outside) {
    std::vector<double> x = combination(hull, outside.base);
    for (std::size_t a = 0; a < x.size(); ++a) x[a] += outside.displacement[a];
    return x;
}

long double dot(const std::vector<double>& c, const std::vector<double>& x) {
    long double sum = 0.0L;
    for (std::size_t a = 0; a < c.size(); ++a) sum += static_cast<long double>(c[a]) * x[a];
    return sum;
}

// c.x exceeds c.V for every vertex by more than ten times what the verifier's tolerances
// (1e-8 and 1e-8) forgive along c, and no ray increases c.
::testing::AssertionResult clearly_outside(const HardHull& hull, const std::vector<double>& x,
                                           const std::vector<double>& c) {
    long double highest = dot(c, hull.vertices.front());
    for (const auto& v : hull.vertices) highest = std::max(highest, dot(c, v));
    for (const auto& r : hull.rays) {
        if (dot(c, r) > 0.0L) return ::testing::AssertionFailure() << "a ray increases the functional";
    }
    long double forgiven = 0.0L;
    for (std::size_t a = 0; a < x.size(); ++a) {
        double magnitude = std::fabs(x[a]);
        for (const auto& v : hull.vertices) magnitude = std::max(magnitude, std::fabs(v[a]));
        forgiven += std::fabs(static_cast<long double>(c[a])) * (1e-8L + 1e-8L * magnitude);
    }
    const long double beyond = dot(c, x) - highest;
    if (beyond > 10.0L * forgiven) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "only " << static_cast<double>(beyond) << " beyond the hull, "
                                         << static_cast<double>(forgiven) << " forgiven";
}

std::vector<HardHull> hard_hulls() {
    std::vector<HardHull> hulls;
    const auto none = [](const HardHull& h) { return std::vector<double>(h.rays.size(), 0.0); };

    {  // The unit cube 1e6 from the origin, with points on a facet, an edge and a vertex.
        HardHull h{"cube 1e6 from the origin", placed(cube(3), {1e6, -1e6, 1e6}, {1, 1, 1}), {}, {}, {}};
        h.inside = {{uniform(8), {}},
                    {pattern_weights(8, 1, 1.0), {}},
                    {on_face(8, {1, 3, 5, 7}), {}},  // the facet y0 = 1
                    {on_face(8, {0, 4}), {}},        // an edge
                    {on_face(8, {6}), {}}};          // a vertex
        h.outside = {{{uniform(8), {}}, {1.5, 0, 0}, {1, 0, 0}}, {{on_face(8, {0, 2, 4, 6}), {}}, {0, 0, -2}, {0, 0, -1}}};
        hulls.push_back(std::move(h));
    }
    {  // 24 vertices in five dimensions, 1e6 from the origin.
        HardHull h{"24 vertices 1e6 from the origin", placed(pattern_points(24, 5, 2), {1e6, -1e6, 1e6, 1e6, -1e6},
                                                             {1, 1, 1, 1, 1}), {}, {}, {}};
        for (std::uint64_t salt = 3; salt < 7; ++salt) h.inside.push_back({pattern_weights(24, salt, 1.0), {}});
        h.outside = {{{pattern_weights(24, 7, 1.0), {}}, {2, 2, 2, 2, 2}, {1, 1, 1, 1, 1}}};
        hulls.push_back(std::move(h));
    }
    {  // The unit square with axes of 1e-6 and 1e6, points on its edges.
        HardHull h{"square with axes 1e-6 and 1e6", placed(cube(2), {0, 0}, {1e-6, 1e6}), {}, {}, {}};
        h.inside = {{uniform(4), {}}, {pattern_weights(4, 8, 1.0), {}}, {on_face(4, {1, 3}), {}}, {on_face(4, {0, 1}), {}}};
        h.outside = {{{uniform(4), {}}, {1.5e-6, 0}, {1, 0}}, {{uniform(4), {}}, {0, -1e6}, {0, -1}}};
        hulls.push_back(std::move(h));
    }
    {  // Twelve vertices in four dimensions, axes from 1e-6 to 1e6.
        const std::vector<double> scale{1e-6, 1e6, 1, 1e-6};
        HardHull h{"12 vertices with axes 1e-6 to 1e6", placed(pattern_points(12, 4, 9), {0, 0, 0, 0}, scale), {}, {},
                   {}};
        for (std::uint64_t salt = 10; salt < 13; ++salt) h.inside.push_back({pattern_weights(12, salt, 1.0), {}});
        h.outside = {{{uniform(12), {}}, {0, 0, 0, 2e-6}, {0, 0, 0, 1}}};
        hulls.push_back(std::move(h));
    }
    {  // A small hull 1e6 from the origin and a large one: sizes 1e-6 and 1e6.
        HardHull small{"hull of size 1e-6, 1e6 from the origin",
                       placed(pattern_points(10, 3, 13), {1e6, 1e6, -1e6}, {1e-6, 1e-6, 1e-6}), {}, {}, {}};
        HardHull large{"hull of size 1e6", placed(pattern_points(10, 3, 14), {0, 0, 0}, {1e6, 1e6, 1e6}), {}, {}, {}};
        for (HardHull* h : {&small, &large}) {
            for (std::uint64_t salt = 15; salt < 18; ++salt) h->inside.push_back({pattern_weights(10, salt, 1.0), {}});
        }
        small.outside = {{{uniform(10), {}}, {1, 0, 0}, {1, 0, 0}}};
        large.outside = {{{uniform(10), {}}, {0, -2e6, 0}, {0, -1, 0}}};
        hulls.push_back(std::move(small));
        hulls.push_back(std::move(large));
    }
    {  // Two rays that nearly cancel: together they span the line along (1, 1, 0), and
       // z >= 0 only through a difference of 1e-9.
        const Rows triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        const Rows rays{{1, 1, 0}, {-1, -1, 1e-9}};
        for (const double offset : {0.0, 1e6}) {
            HardHull h{offset == 0.0 ? "nearly cancelling rays" : "nearly cancelling rays 1e6 from the origin",
                       placed(triangle, {offset, offset, -offset}, {1, 1, 1}), rays, {}, {}};
            h.inside = {{uniform(3), {1e3, 1e3}},
                        {pattern_weights(3, 18, 1.0), {5, 2}},
                        {{1, 0, 0}, {0, 7}},       // below the line: x = y < 0
                        {uniform(3), {1e6, 0}}};  // far out along one ray, on the facet z = -offset
            h.outside = {{{uniform(3), none(h)}, {0, 0, -1}, {0, 0, -1}},
                         {{uniform(3), none(h)}, {-5, 5, 0}, {-1, 1, 0}}};
            hulls.push_back(std::move(h));
        }
    }
    {  // 1e6 from the origin, axes from 1e-6 to 1e6 and nearly cancelling rays at once: the
       // hull CLP's scaled copy of the program calls infeasible.
        const std::vector<double> scale{1e-6, 1e-6, 1e6, 1, 1};
        Rows unit = pattern_points(20, 5, 86);
        Rows rays = pattern_points(3, 5, 106);
        for (Rows* points : {&unit, &rays}) {
            for (auto& y : *points) {
                for (double& c : y) c = 2 * c - 1;  // in [-1, 1]
            }
        }
        for (std::size_t a = 0; a < 5; ++a) rays[1][a] = -rays[0][a] * (1 + 1e-9 * pattern(a, 19));
        // No ray decreases the last coordinate, so far enough below the vertices is outside.
        rays[0][4] = 0;
        rays[1][4] = 1e-9;
        rays[2][4] = std::fabs(rays[2][4]);
        HardHull h{"1e6 from the origin, axes 1e-6 to 1e6, nearly cancelling rays",
                   placed(unit, {-1e6, -1e6, -1e6, -1e6, 1e6}, scale), scaled(rays, scale), {}, {}};
        for (std::uint64_t salt = 21; salt < 31; ++salt) {
            h.inside.push_back({pattern_weights(20, salt, 1.0), pattern_weights(3, salt + 100, 3.0)});
        }
        h.outside = {{{uniform(20), {0, 0, 0}}, {0, 0, 0, 0, -3}, {0, 0, 0, 0, -1}}};
        hulls.push_back(std::move(h));
    }
    {  // A tetrahedron 1e6 from the origin whose vertices are listed up to three times.
        const Rows tetrahedron{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        Rows listed;
        for (const std::size_t i : {0, 1, 0, 2, 3, 1, 0, 3}) listed.push_back(tetrahedron[i]);
        HardHull h{"repeated vertices 1e6 from the origin", placed(listed, {1e6, 1e6, 1e6}, {1, 1, 1}), {}, {}, {}};
        h.inside = {{uniform(8), {}},
                    {pattern_weights(8, 28, 1.0), {}},
                    {on_face(8, {0, 2, 6}), {}},  // one vertex through all its copies
                    {on_face(8, {1, 5, 4}), {}}};  // the facet x + y + z = 1 through copies
        h.outside = {{{uniform(8), {}}, {1, 1, 1}, {1, 1, 1}}};
        hulls.push_back(std::move(h));
    }
    {  // A triangle in four dimensions, 1e6 from the origin: points off its plane are outside.
        HardHull h{"triangle in four dimensions 1e6 from the origin",
                   {{1e6, 1e6, 1e6, 1e6}, {1e6 + 1, 1e6 + 1, 1e6, 1e6}, {1e6, 1e6 + 1, 1e6 + 1, 1e6 + 1}}, {}, {}, {}};
        h.inside = {{uniform(3), {}}, {pattern_weights(3, 29, 1.0), {}}, {on_face(3, {1, 2}), {}}};
        h.outside = {{{uniform(3), {}}, {1, -1, 1, 0}, {1, -1, 1, 0}},
                     {{uniform(3), {}}, {-1, 1, -1, 0}, {-1, 1, -1, 0}}};
        hulls.push_back(std::move(h));
    }
    {  // A segment in three dimensions along axes of 1e-6, 1e6 and 1.
        HardHull h{"segment with axes 1e-6, 1e6 and 1", {{0, 0, 0}, {1e-6, 1e6, 1}}, {}, {}, {}};
        h.inside = {{{0.5, 0.5}, {}}, {{0.1, 0.9}, {}}, {{0, 1}, {}}};
        h.outside = {{{{0.5, 0.5}, {}}, {0, 0, 5}, {0, -1e-6, 1}}, {{{0, 1}, {}}, {2e-6, 2e6, 2}, {1e-6, 1e6, 1}}};
        hulls.push_back(std::move(h));
    }
    return hulls;
}

// One transition whose control must lie in the hull.
problem::ResolvedProblem problem_of(const HardHull& h) {
    const std::uint64_t e = h.dimension();
    return integrator_problem(e, 1, hull(h.vertices, h.rays, e), free_states(e, 1));
}

verification::TrajectoryVerification verify(const problem::ResolvedProblem& problem, const std::vector<double>& x) {
    return verification::verify_trajectory(problem, candidate(problem, {x}), tolerances(), make_provider());
}

TEST(HardHullsThroughClp, EveryInsidePointIsEstablished) {
    for (const HardHull& h : hard_hulls()) {
        SCOPED_TRACE(h.name);
        const auto problem = problem_of(h);
        for (std::size_t p = 0; p < h.inside.size(); ++p) {
            SCOPED_TRACE("inside point " + std::to_string(p));
            const auto result = verify(problem, combination(h, h.inside[p]));
            EXPECT_EQ(result.feasibility, VerificationStatus::numerical_pass);
            EXPECT_EQ(result.diagnostics, DiagnosticList{});
            expect_established(result, "controls[0]", h.generators(), h.dimension());
            expect_answers(result, 1, lp::LPOutcome::solved);
        }
    }
}

TEST(HardHullsThroughClp, ClearlyOutsidePointsStayUnsupported) {
    const std::string message =
        "no completed numerical membership witness; backend nonmembership is not independently verified";
    for (const HardHull& h : hard_hulls()) {
        SCOPED_TRACE(h.name);
        const auto problem = problem_of(h);
        for (std::size_t p = 0; p < h.outside.size(); ++p) {
            SCOPED_TRACE("outside point " + std::to_string(p));
            const std::vector<double> x = outside_point(h, h.outside[p]);
            ASSERT_TRUE(clearly_outside(h, x, h.outside[p].functional));
            const auto result = verify(problem, x);
            EXPECT_EQ(result.feasibility, VerificationStatus::unsupported);
            EXPECT_EQ(result.diagnostics, (DiagnosticList{{DiagnosticCode::unsupported, "controls[0]", message}}));
            EXPECT_EQ(residual(result, "controls[0].weights_sum"), nullptr);
            ASSERT_EQ(result.membership_queries.size(), 1U);
            EXPECT_NE(std::get<registry::ProviderAnswered>(result.membership_queries[0]).outcome,
                      lp::LPOutcome::solved);
        }
    }
}

}  // namespace
}  // namespace zkt::clp::testing
