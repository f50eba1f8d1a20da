/*
 * Times a CLP-backed provider and its baseline on linear programs that ask whether a point lies in
 * a hull of vertices and rays. make_hull builds a hull from pattern values, inside_point picks a
 * point within it, and membership_program turns hull and point into a program. The programs are
 * built once and shared through queries(), so both providers get the same ones. paired then runs
 * time_burst in rotation over provider and point kind, and reports the fastest burst of each along
 * with the witness counts.
 */
#include "membership_bench.hpp"

#include "clp_baseline.hpp"

#include <zkt/clp/detail/clp_feasibility.hpp>
#include <zkt/clp/clp_provider.hpp>
#include <zkt/registry/query_runner.hpp>
#include <zkt/verification/options.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::bench {
namespace {

using Rows = std::vector<std::vector<double>>;

// A deterministic value in [0, 1).
double pattern(std::uint64_t i, std::uint64_t salt) noexcept {
    // Adding 1 keeps index 0 and salt 0 from multiplying to zero; the unsigned products may wrap,
    // which is well defined. The remainder is at most 1000002, so the quotient stays below 1.
    const std::uint64_t h = ((i + 1) * 0x9E3779B97F4A7C15ULL) ^ ((salt + 1) * 0xD6E8FEB86659FD93ULL);
    return static_cast<double>((h >> 20) % 1000003) / 1000003.0;
}

// A point belongs to the hull when it is a weighted mean of the vertices plus a nonnegative
// combination of the rays. All rows have the same length; rays may be empty, vertices may not,
// because inside_point and make_queries read the first one.
struct Hull {
    Rows vertices;
    Rows rays;
};

// Each hull gives two inside programs and one outside program.
struct Queries {
    std::vector<LinearProgram> inside;
    std::vector<LinearProgram> outside;
};

// The program vertex-hull membership sends: weights >= 0, one fixed row per coordinate and
// the weight sum fixed at 1.
LinearProgram membership_program(const Hull& hull, const std::vector<double>& x, std::uint64_t id) {
    // Columns 0 to k - 1 are the vertex weights and the rest the ray weights; the e coordinate
    // rows are followed by the weight-sum row.
    const std::size_t k = hull.vertices.size();
    const std::size_t n = k + hull.rays.size();
    const std::size_t e = x.size();
    lp::LinearProgramDeclaration declaration;
    declaration.problem_id = "membership-bench";
    declaration.program_id = "query " + std::to_string(id);
    declaration.objective.assign(n, 0.0);
    declaration.matrix.rows = e + 1;
    declaration.matrix.cols = n;
    declaration.matrix.offsets.push_back(0);
    // Builds the rows in compressed form, leaving zeros out. Vertices (1,0) and (0,2) with ray
    // (-1,0) give indices 0,2 | 1 | 0,1, values 1,-1 | 2 | 1,1 and offsets 0,2,3,5. The last row
    // has no entry for the rays, so their weights are not limited by the sum.
    for (std::size_t i = 0; i <= e; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double a = i == e ? (j < k ? 1.0 : 0.0) : (j < k ? hull.vertices[j][i] : hull.rays[j - k][i]);
            if (a != 0.0) {
                declaration.matrix.indices.push_back(j);
                declaration.matrix.values.push_back(a);
            }
        }
        declaration.matrix.offsets.push_back(declaration.matrix.indices.size());
        // Equal ends turn the row into an equation.
        const double target = i == e ? 1.0 : x[i];
        declaration.row_bounds.push_back(Interval{target, target});
    }
    declaration.variable_bounds.assign(n, Interval{0.0, std::nullopt});
    auto created = LinearProgram::create(declaration);
    if (created.index() != 0) throw std::runtime_error("membership benchmark program rejected");
    return std::get<0>(std::move(created));
}

// In the unit frame: k vertices in [-1, 1]^e and up to two rays, none with a positive first
// coordinate (so that beyond the vertices' largest first coordinate lies outside). Hard hulls
// add a pair of nearly cancelling rays, then are placed 1e6 from the origin with axes of
// 1e-6, 1 and 1e6.
Hull make_hull(std::uint64_t index, bool hard, std::vector<double>& offset, std::vector<double>& scale) {
    // e runs from 2 to 8 and k from e + 1 to 40. Index 5 gives e = 7 and k = 8 + 35 % 33 = 10.
    // Adding 1000 to the salt gives the hard hulls other values than the ordinary ones.
    const std::uint64_t e = 2 + index % 7;
    const std::uint64_t k = e + 1 + (index * 7) % (40 - e);
    const std::uint64_t salt = index * 31 + (hard ? 1000 : 0);
    Hull hull;
    for (std::uint64_t i = 0; i < k; ++i) {
        hull.vertices.emplace_back(e);
        for (std::uint64_t a = 0; a < e; ++a) hull.vertices[i][a] = 2 * pattern(i * e + a, salt) - 1;
    }
    for (std::uint64_t r = 0; r < index % 3; ++r) {
        hull.rays.emplace_back(e);
        for (std::uint64_t a = 0; a < e; ++a) hull.rays[r][a] = 2 * pattern(r * e + a, salt + 1) - 1;
        hull.rays[r][0] = -std::fabs(hull.rays[r][0]);
    }
    offset.assign(e, 0.0);
    scale.assign(e, 1.0);
    if (!hard) return hull;
    std::vector<double> ray(e);
    for (std::uint64_t a = 0; a < e; ++a) ray[a] = 2 * pattern(a, salt + 2) - 1;
    // The pair keeps the rule on first coordinates: 0 in the first ray, -1e-9 in the second.
    // Elsewhere the second is the negated first to about one part in 1e9, so equal weights on both
    // almost cancel.
    ray[0] = 0.0;
    hull.rays.push_back(ray);
    for (std::uint64_t a = 1; a < e; ++a) ray[a] *= -(1 + 1e-9 * pattern(a, salt + 3));
    ray[0] = -1e-9;
    hull.rays.push_back(ray);
    for (std::uint64_t a = 0; a < e; ++a) {
        offset[a] = pattern(a, salt + 4) < 0.5 ? 1e6 : -1e6;
        const double choice = pattern(a, salt + 5);
        scale[a] = choice < 0.33 ? 1e-6 : choice < 0.66 ? 1.0 : 1e6;
    }
    // Vertices are positions and take both scale and offset. Rays are directions, so they are only
    // scaled; the offset would turn them. The scales are positive, so the signs of the first
    // coordinates survive.
    for (auto& v : hull.vertices) {
        for (std::uint64_t a = 0; a < e; ++a) v[a] = offset[a] + scale[a] * v[a];
    }
    for (auto& r : hull.rays) {
        for (std::uint64_t a = 0; a < e; ++a) r[a] *= scale[a];
    }
    return hull;
}

// sum_i lambda_i V_i + sum_j mu_j R_j with positive pattern weights, in long double.
std::vector<double> inside_point(const Hull& hull, std::uint64_t salt) {
    const std::size_t e = hull.vertices.front().size();
    std::vector<long double> lambda(hull.vertices.size());
    long double total = 0.0L;
    // Raw weights lie between 0.05 and 1.05, and their total is summed here so that the division
    // below makes them add up to 1. With no weight at zero, the point keeps away from the hull's
    // faces.
    for (std::size_t i = 0; i < lambda.size(); ++i) total += lambda[i] = 0.05L + pattern(i, salt);
    std::vector<double> x(e);
    for (std::size_t a = 0; a < e; ++a) {
        long double sum = 0.0L;
        for (std::size_t i = 0; i < lambda.size(); ++i) sum += lambda[i] / total * hull.vertices[i][a];
        for (std::size_t j = 0; j < hull.rays.size(); ++j) sum += (0.5L + pattern(j, salt + 7)) * hull.rays[j][a];
        x[a] = static_cast<double>(sum);
    }
    return x;
}

// Uses 24 hulls, giving 48 inside and 24 outside programs with ids 0 to 71.
Queries make_queries(bool hard) {
    Queries queries;
    std::uint64_t id = 0;
    for (std::uint64_t index = 0; index < 24; ++index) {
        std::vector<double> offset;
        std::vector<double> scale;
        const Hull hull = make_hull(index, hard, offset, scale);
        for (std::uint64_t p = 0; p < 2; ++p) {
            queries.inside.push_back(membership_program(hull, inside_point(hull, index * 13 + p), id++));
        }
        // Past the largest first coordinate of the vertices, by far more than the verifier forgives.
        std::vector<double> x = inside_point(hull, index * 13 + 5);
        double highest = hull.vertices.front()[0];
        for (const auto& v : hull.vertices) highest = std::max(highest, v[0]);
        // No ray raises the first coordinate, so no combination reaches this x[0]. An ordinary
        // hull is passed by 0.5. With offset 1e6 and scale 1e-6 the step is about 1, whereas a
        // relative tolerance of 1e-8 on a coordinate near 1e6 allows about 0.01.
        x[0] = highest + 0.5 * scale[0] + 1e-6 * std::fabs(offset[0]);
        queries.outside.push_back(membership_program(hull, x, id++));
    }
    return queries;
}

// Both sets are built on the first call, whichever is asked for, and live until the program ends.
// paired calls this before its loop, so building is not timed.
const Queries& queries(bool hard) {
    static const Queries ordinary = make_queries(false);
    static const Queries difficult = make_queries(true);
    return hard ? difficult : ordinary;
}

// The same pair of tolerances is written out again in witness; change both together, or answers
// are judged by another standard than the one requested.
verification::VerificationOptions options() {
    verification::VerificationOptions options;
    options.absolute_tolerance = 1e-8;
    options.relative_tolerance = 1e-8;
    return options;
}

// An answer the verifier would confirm: solved, with a primal meeting the tolerances.
bool witness(const registry::LPQueryResult& result, const LinearProgram& program) {
    // get_if gives null when the result holds another alternative, so that test has to come before
    // the claim is read, and the primal test before it is dereferenced.
    const auto* claim = std::get_if<lp::LPOutcomeClaim>(&result);
    if (claim == nullptr || claim->outcome != lp::LPOutcome::solved || !claim->primal) return false;
    return clp::detail::measure_primal(program, *claim->primal, {1e-8, 1e-8}).within_tolerance;
}

// One burst: every program once through a fresh runner. Returns ns per query and counts
// the witnesses.
double time_burst(const std::shared_ptr<const registry::AdmittedLPProvider>& provider,
                  const std::vector<LinearProgram>& programs, int& witnesses) {
    // Options and runner are set up before the clock starts. The witness check and the destruction
    // of each result fall inside it, for both providers alike.
    const verification::VerificationOptions given = options();
    registry::RegisteredLPQueryRunner runner(provider);
    // Reset here, so the caller ends up with the count of the latest burst, not a sum over the
    // rounds.
    witnesses = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const LinearProgram& program : programs) {
        registry::LPQueryResult result;
        runner.attempt(result, program, given);
        witnesses += witness(result, program) ? 1 : 0;
        benchmark::DoNotOptimize(result);
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(programs.size());
}

// Bursts of the four kinds (baseline and current provider, inside and outside points) in
// turn, the order rotating, the fastest burst of each kept.
void paired(benchmark::State& state, bool hard) {
    const Queries& q = queries(hard);
    const std::array<std::shared_ptr<const registry::AdmittedLPProvider>, 2> providers = {baseline_clp_provider(),
                                                                                          clp::make_provider()};
    const std::array<const std::vector<LinearProgram>*, 2> sets = {&q.inside, &q.outside};
    constexpr int rounds = 40;
    std::array<double, 4> best;
    best.fill(std::numeric_limits<double>::infinity());
    std::array<int, 4> witnesses{};
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 4; ++k) {
                // Round 0 runs kinds 0,1,2,3 and round 1 runs 1,2,3,0, so no kind always follows
                // the same idle or warm state at the start of a round. Kind 2 is the baseline
                // provider on outside points.
                const int kind = (round + k) % 4;  // provider kind % 2, points kind / 2
                best[kind] = std::min(best[kind], time_burst(providers[kind % 2], *sets[kind / 2], witnesses[kind]));
            }
        }
    }
    state.counters["baseline_inside_ns"] = best[0];
    state.counters["current_inside_ns"] = best[1];
    state.counters["baseline_outside_ns"] = best[2];
    state.counters["current_outside_ns"] = best[3];
    // Below 1 means the current provider was faster.
    state.counters["inside_ratio"] = best[1] / best[0];
    state.counters["outside_ratio"] = best[3] / best[2];
    state.counters["inside_points"] = static_cast<double>(q.inside.size());
    // The inside counts are to be read against inside_points. The outside count adds both
    // providers; anything above zero means a primal met the tolerances for a point beyond the
    // vertices.
    state.counters["baseline_witnesses"] = witnesses[0];
    state.counters["current_witnesses"] = witnesses[1];
    state.counters["outside_witnesses"] = witnesses[2] + witnesses[3];
}

}  // namespace

// One iteration is enough, because paired itself runs 40 rounds of four bursts.
void register_membership_benchmarks() {
    for (const bool hard : {false, true}) {
        benchmark::RegisterBenchmark(hard ? "membership/paired/hard" : "membership/paired/ordinary", paired, hard)
            ->Iterations(1)
            ->Repetitions(1)  // it takes its own minima
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace zkt::bench
