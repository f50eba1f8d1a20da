// Allocation-failure injection: for every k from 1 until the operation runs out of allocations
// to fail, the k-th allocation inside the operation fails: operator new throws std::bad_alloc,
// and outside the sanitizer build malloc, calloc, realloc and the aligned C allocations answer
// null (counting_allocator.cpp). Every run must either
// complete with the same result as an unfaulted run or let std::bad_alloc out; nothing may leak
// (counted here, and by LeakSanitizer in the sanitizer build), and the shared inputs must be
// unchanged afterwards.

#include "counting_allocator.hpp"

#include <zkt/lp/linear_program.hpp>
#include <zkt/lp/outcome_claim.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/problem/detail/taken_over.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/registry/provider.hpp>
#include <zkt/registry/workspace.hpp>
#include <zkt/sets/sets.hpp>
#include <zkt/verification/trajectory.hpp>
#include <zkt/verification/trajectory_table.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace zkt;
using zkt::testing::allocation_failure_fired;
using zkt::testing::arm_allocation_failure;
using zkt::testing::disarm_allocation_failure;
using zkt::testing::live_allocations;

// ---- fixtures ---------------------------------------------------------------------------------

numeric::MatrixHandle dense(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    return std::get<0>(numeric::make_dense_matrix({rows, cols, std::move(values)}));
}

numeric::MatrixHandle csr(numeric::CsrMatrixDeclaration d) { return std::get<0>(numeric::make_csr_matrix(d)); }

numeric::VectorHandle vec(std::vector<double> values) {
    return std::get<0>(numeric::make_vector(numeric::view_of(values)));
}

sets::SetHandle handle(const Result<sets::StoragePtr>& made) { return sets::make_handle(std::get<0>(made)); }

sets::SetMetadata meta(std::string id, std::uint64_t n) { return sets::SetMetadata{std::move(id), n, {}}; }

// [0, 1] written as u <= 1, -u <= 0.
sets::SetHandle unit_box() {
    return handle(sets::make_h_polyhedron(meta("unit", 1), {dense(2, 1, {1.0, -1.0}), vec({1.0, 0.0}), dense(0, 1, {}), vec({})}));
}

// The same interval as the hull of the vertices 0 and 1.
sets::SetHandle unit_hull() {
    return handle(sets::make_vertex_hull(meta("unit-hull", 1), {dense(2, 1, {0.0, 1.0}), dense(0, 1, {})}));
}

std::shared_ptr<const problem::BoundContent> content(std::uint8_t seed) {
    auto c = std::make_shared<problem::BoundContent>();
    c->bytes = {seed, 1, 2};
    c->digest.fill(seed);
    return c;
}

model::ObservationChannel channel(bool per_sample) {
    model::ObservationCoefficients c{{1, 1, {1.0}}, {1, 1, {0.0}}, {1, 1, {0.0}}, {1, 1, {1.0}}, {0.0}};
    model::ObservationChannel ch;
    ch.schedule = {model::ObservationSample{1, {0, model::EventPhase::transition_end}, {1, model::EventPhase::state_time}, std::nullopt},
                   model::ObservationSample{2, {2, model::EventPhase::state_time}, {2, model::EventPhase::state_time}, std::nullopt}};
    if (per_sample) ch.coefficients = std::vector<model::ObservationCoefficients>{c, c};
    else ch.coefficients = c;
    return ch;
}

// n = m = p = 1, T = 2, time-varying dynamics: x1 = x0 + u0 + w0, x2 = 2 x1 + u1 + 0.5.
std::shared_ptr<const SystemModel> varying_model() {
    auto m = std::make_shared<SystemModel>();
    m->state_dimension = m->control_dimension = m->external_dimension = 1;
    m->dynamics.coefficients = std::vector<model::DynamicsCoefficients>{
        {{1, 1, {1.0}}, {1, 1, {1.0}}, {1, 1, {1.0}}, {0.0}},
        {{1, 1, {2.0}}, {1, 1, {1.0}}, {1, 1, {0.0}}, {0.5}}};
    m->observation = {channel(false), channel(true)};
    return m;
}

struct ProblemInput {
    problem::ProblemDeclaration declaration;
    std::vector<problem::ContentBinding> bindings;
    problem::PublicationRequest request() const {
        problem::PublicationRequest r;
        r.uncertainty_structure = problem::UncertaintyStructure::stage_product;
        r.objective_policy = {Assurance::numerical, 1e-8, 1e-8};
        r.content = bindings;
        return r;
    }
};

// Continuous controls, point initial condition, every set kind a verifier can measure, temporal
// rows, a known external input, a quadratic objective and two bindings.
ProblemInput continuous_problem() {
    ProblemInput in;
    problem::ProblemDeclaration& d = in.declaration;
    d.identity = "continuous";
    d.model = varying_model();
    d.state_times = {0.0, 1.0, 2.0};
    d.initial = problem::PointInitial{{0.0}};
    d.controls = problem::ContinuousControls{
        {problem::SetDomain{handle(sets::make_whole_space(meta("all", 1)))}, problem::PointDomain{{1.0}}}};
    d.states = {problem::SetDomain{unit_box()}, problem::UnconstrainedDomain{1},
                problem::SetDomain{handle(sets::make_single_point(meta("end", 1), vec({3.0})))}};
    // x2 - u1 in [-10, 2.5] over z = (x0, x1, x2, u0, u1).
    d.temporal = problem::TemporalDeclaration{{1, 5, {0, 2}, {2, 4}, {1.0, -1.0}}, {Interval{-10.0, 2.5}}};
    d.external = problem::KnownExternal{{{0.25}, {0.0}}};
    d.objective = optimization::QuadraticDeclaration{{1, 1, {2.0}}, {0.0}, 0.0};
    in.bindings = {problem::ContentBinding{"semantics/b", content(2), "second"},
                   problem::ContentBinding{"semantics.a", content(1), "first"}};
    return in;
}

// Finite controls, a set-valued initial condition over a CSR H-polyhedron, set-valued external
// inputs over the empty domain and the empty set, a linear objective.
ProblemInput finite_problem() {
    ProblemInput in = continuous_problem();
    problem::ProblemDeclaration& d = in.declaration;
    d.identity = "finite";
    d.information = problem::InformationPattern::observation_dependent;
    d.controls = problem::FiniteControls{problem::Catalogue{1, {{0.0}, {1.0}}}};
    const auto box = handle(sets::make_h_polyhedron(
        meta("csr-box", 1), {csr({2, 1, {0, 1, 2}, {0, 0}, {1.0, -1.0}}), vec({1.0, 0.0}), csr({0, 1, {0}, {}, {}}), vec({})}));
    d.initial = problem::SetValuedInitial{problem::SetDomain{box}, problem::Quantifier::existential};
    d.external = problem::SetValuedExternal{
        {problem::EmptyDomain{1}, problem::SetDomain{handle(sets::make_empty_set(meta("none", 1)))}},
        problem::Quantifier::universal};
    d.temporal.reset();
    d.objective = optimization::LinearDeclaration{{1.0}, 0.5};
    return in;
}

// Mixed controls, an adversarial external input bound to content, a residual objective, a
// vertex-hull initial domain.
ProblemInput mixed_problem() {
    ProblemInput in = continuous_problem();
    problem::ProblemDeclaration& d = in.declaration;
    d.identity = "mixed";
    auto m = std::make_shared<SystemModel>(*d.model);
    m->control_dimension = 2;
    auto& stages = std::get<1>(m->dynamics.coefficients);
    for (auto& s : stages) s.B = {1, 2, {1.0, 0.0}};
    for (auto& ch : m->observation) {
        const auto widen = [](model::ObservationCoefficients& c) { c.Du = {1, 2, {0.0, 0.0}}; };
        if (auto* one = std::get_if<model::ObservationCoefficients>(&ch.coefficients)) widen(*one);
        else
            for (auto& c : std::get<1>(ch.coefficients)) widen(c);
    }
    d.model = m;
    d.temporal = problem::TemporalDeclaration{{1, 7, {0, 1}, {6}, {1.0}}, {Interval{std::nullopt, 5.0}}};
    d.controls = problem::MixedControls{{problem::SetDomain{unit_box()}, problem::UnconstrainedDomain{1}},
                                        problem::Catalogue{1, {{0.0}, {2.0}}}};
    d.initial = problem::SetValuedInitial{problem::SetDomain{unit_hull()}, problem::Quantifier::universal};
    d.external = problem::AdversarialExternal{{problem::UnconstrainedDomain{1}, problem::PointDomain{{0.0}}},
                                              problem::Quantifier::existential, "semantics.a"};
    d.objective = optimization::ResidualDeclaration{{2, 1, {1.0, 2.0}}, {0.0, 1.0}};
    return in;
}

problem::ResolvedProblem resolve(const ProblemInput& in) {
    auto r = problem::resolve_problem(in.declaration, in.request());
    if (r.index() == 1) ADD_FAILURE() << std::get<1>(r).field << ": " << std::get<1>(r).message;
    EXPECT_EQ(r.index(), 0U);
    return std::get<0>(std::move(r));
}

// The candidate of continuous_problem: u = (0.5, 1), w0 = 0.25, so x = (0, 0.75, 3); objective 9.
verification::TrajectoryWitness continuous_witness(const problem::ResolvedProblem& p) {
    verification::TrajectoryWitness w;
    w.problem = problem::identity(p);
    w.states = {{0.0}, {0.75}, {3.0}};
    w.controls = {{0.5}, {1.0}};
    w.original_objective = 9.0;
    w.bounds.lower = verification::ObjectiveBoundClaim{0.0, w.problem, NumericalSupport{0.0, 0.0, 0.0, "bound"}};
    return w;
}

// x1 = x0 + u0 with the control in the hull of 0 and 1.
ProblemInput hull_problem() {
    ProblemInput in;
    problem::ProblemDeclaration& d = in.declaration;
    auto m = std::make_shared<SystemModel>();
    m->state_dimension = m->control_dimension = 1;
    m->dynamics.coefficients = model::DynamicsCoefficients{{1, 1, {1.0}}, {1, 1, {1.0}}, {1, 0, {}}, {0.0}};
    d.identity = "hull";
    d.model = m;
    d.state_times = {0.0, 1.0};
    d.initial = problem::PointInitial{{0.0}};
    d.controls = problem::ContinuousControls{{problem::SetDomain{unit_hull()}}};
    d.states = {problem::UnconstrainedDomain{1}, problem::UnconstrainedDomain{1}};
    d.objective = optimization::LinearDeclaration{{1.0}, 0.0};
    return in;
}

// A scripted provider for membership programs of a hull with two vertices 0 and 1 in one
// coordinate: it answers the barycentric weights (1 - x, x) of the point x.
class HullWorkspace final : public LPWorkspace {
protected:
    void run(registry::LPQueryResult& result, const LinearProgram& program,
             const verification::VerificationOptions&) override {
        const double x = program.row_bounds().empty() || !program.row_bounds()[0].lower ? 0.0 : *program.row_bounds()[0].lower;
        lp::LPOutcomeClaim claim;
        claim.subject = lp::LPSubject{program.problem_id(), program.program_id()};
        claim.outcome = lp::LPOutcome::solved;
        claim.support = NumericalSupport{0.0, 0.0, 0.0, "scripted"};
        std::vector<double> primal(program.variable_count(), 0.0);
        if (primal.size() == 2) primal = {1.0 - x, x};
        claim.primal = std::move(primal);
        claim.note = "scripted";
        result = std::move(claim);
    }
};

std::shared_ptr<const registry::AdmittedLPProvider> hull_provider() {
    auto p = std::make_shared<registry::AdmittedLPProvider>();
    p->key = "scripted";
    p->method = "barycentric";
    p->request.output.representation = "lp.primal";
    p->capability = [](const LinearProgram&, const lp::OutputRequest& request) -> lp::CapabilityAnswer {
        return request.output;
    };
    p->factory = [](const LinearProgram&) -> std::unique_ptr<LPWorkspace> { return std::make_unique<HullWorkspace>(); };
    p->identity = registry::ProviderIdentity{"scripted", "barycentric", std::string("1"), std::nullopt};
    return p;
}

// ---- the injection loop -----------------------------------------------------------------------

// Runs `operation` with the k-th allocation failing, k = 1, 2, ... until a run completes without
// reaching its k-th allocation. `same` compares a completed faulted run with the unfaulted one.
// Returns the number of runs that let std::bad_alloc out.
template <class Operation, class Same>
std::uint64_t inject_every_failure(Operation operation, Same same) {
    std::uint64_t threw = 0;
    for (std::uint64_t k = 1;; ++k) {
        const std::uint64_t live_before = live_allocations();
        bool fired = false;
        bool matches = true;
        bool escaped = false;
        try {
            arm_allocation_failure(k);
            auto result = operation();
            fired = allocation_failure_fired();
            disarm_allocation_failure();
            if (fired) matches = same(result);
        } catch (const std::bad_alloc&) {
            disarm_allocation_failure();
            escaped = true;
            ++threw;
        } catch (...) {
            disarm_allocation_failure();
            ADD_FAILURE() << "allocation failure " << k << " turned into another exception";
            return threw;
        }
        EXPECT_TRUE(matches) << "allocation failure " << k << " was absorbed and changed the result";
        EXPECT_EQ(live_allocations(), live_before) << "allocation failure " << k << " leaked";
        if (!escaped && !fired) return threw;  // ran past its last allocation: done
        if (k > 2'000'000) {
            ADD_FAILURE() << "operation never completed";
            return threw;
        }
    }
}

// ---- comparisons ------------------------------------------------------------------------------

bool same_resolution(const ArithmeticResult<problem::ResolvedProblem>& a, const problem::ResolvedProblem& b) {
    if (a.index() != 0) return false;
    const auto& p = std::get<0>(a);
    if (problem::identity(p) != problem::identity(b) || problem::authored_identity(p) != problem::authored_identity(b))
        return false;
    if (problem::content(p).size() != problem::content(b).size()) return false;
    for (std::size_t i = 0; i < problem::content(p).size(); ++i)
        if (problem::content(p)[i].key != problem::content(b)[i].key ||
            problem::content(p)[i].remark != problem::content(b)[i].remark)
            return false;
    return true;
}

bool same_verification(const verification::TrajectoryVerification& a, const verification::TrajectoryVerification& b) {
    return a.problem == b.problem && a.witness == b.witness && a.stop_reason == b.stop_reason &&
           a.bindings == b.bindings && a.feasibility == b.feasibility && a.objective == b.objective &&
           a.optimality == b.optimality && a.completeness == b.completeness && a.validated == b.validated &&
           a.recomputed_objective == b.recomputed_objective && a.residuals == b.residuals &&
           a.membership_queries == b.membership_queries && a.diagnostics == b.diagnostics;
}

// Everything resolution reads, compared after the faulted runs.
void expect_problem_input_unchanged(const ProblemInput& input, const ProblemInput& copy,
                                    const problem::ResolvedProblem& baseline) {
    EXPECT_EQ(input.declaration.identity, copy.declaration.identity);
    EXPECT_EQ(input.declaration.model, copy.declaration.model);
    ASSERT_EQ(input.bindings.size(), copy.bindings.size());
    for (std::size_t i = 0; i < input.bindings.size(); ++i) {
        EXPECT_EQ(input.bindings[i].key, copy.bindings[i].key);
        EXPECT_EQ(input.bindings[i].content, copy.bindings[i].content);
        EXPECT_EQ(input.bindings[i].remark, copy.bindings[i].remark);
    }
    EXPECT_TRUE(input.declaration.states == copy.declaration.states);
    EXPECT_TRUE(input.declaration.controls == copy.declaration.controls);
    EXPECT_TRUE(input.declaration.initial == copy.declaration.initial);
    EXPECT_TRUE(input.declaration.external == copy.declaration.external);
    EXPECT_EQ(input.declaration.state_times, copy.declaration.state_times);
    // The identity covers the model, temporal rows and objective as well.
    const auto again = problem::resolve_problem(input.declaration, input.request());
    ASSERT_EQ(again.index(), 0U);
    EXPECT_EQ(problem::identity(std::get<0>(again)), problem::identity(baseline));
}

void check_resolution_under_failures(const ProblemInput& input) {
    const ProblemInput copy = input;
    const problem::ResolvedProblem baseline = resolve(input);
    ASSERT_TRUE(baseline);
    const auto request = input.request();
    const std::uint64_t threw = inject_every_failure(
        [&] { return problem::resolve_problem(input.declaration, request); },
        [&](const ArithmeticResult<problem::ResolvedProblem>& r) { return same_resolution(r, baseline); });
    EXPECT_GT(threw, 0U);
    expect_problem_input_unchanged(input, copy, baseline);
}

// Resolution taking the declaration over (as of a file just read): whichever allocation fails,
// a declaration that the failure reaches after it was taken comes back as it was given.
void check_taken_over_resolution_under_failures(const ProblemInput& input) {
    const problem::ResolvedProblem baseline = resolve(input);
    ASSERT_TRUE(baseline);
    const auto request = input.request();
    const problem::ProblemDeclaration& given = input.declaration;
    bool given_back = true;
    const std::uint64_t threw = inject_every_failure(
        [&] {
            problem::ProblemDeclaration declaration = given;
            try {
                return problem::detail::resolve_taking_over(declaration, request);
            } catch (const std::bad_alloc&) {
                // No allocation here: the comparisons only read.
                given_back = given_back && declaration.identity == given.identity &&
                             declaration.model == given.model && declaration.state_times == given.state_times &&
                             declaration.states == given.states && declaration.controls == given.controls &&
                             declaration.initial == given.initial && declaration.external == given.external &&
                             declaration.temporal.has_value() == given.temporal.has_value() &&
                             (!given.temporal || declaration.temporal->bounds == given.temporal->bounds) &&
                             declaration.objective.index() == given.objective.index();
                throw;
            }
        },
        [&](const ArithmeticResult<problem::ResolvedProblem>& r) { return same_resolution(r, baseline); });
    EXPECT_GT(threw, 0U);
    EXPECT_TRUE(given_back);
}

TEST(AllocationFailure, ResolveContinuousProblem) { check_resolution_under_failures(continuous_problem()); }
TEST(AllocationFailure, ResolveTakingTheDeclarationOver) {
    check_taken_over_resolution_under_failures(continuous_problem());
    check_taken_over_resolution_under_failures(mixed_problem());
}
TEST(AllocationFailure, ResolveFiniteProblem) { check_resolution_under_failures(finite_problem()); }
TEST(AllocationFailure, ResolveMixedProblem) { check_resolution_under_failures(mixed_problem()); }

TEST(AllocationFailure, VerifyTrajectory) {
    const ProblemInput input = continuous_problem();
    const problem::ResolvedProblem p = resolve(input);
    ASSERT_TRUE(p);
    const problem::ResolvedProblem held = p;
    const verification::TrajectoryWitness witness = continuous_witness(p);
    const verification::TrajectoryWitness copy = witness;
    verification::VerificationOptions options;
    options.absolute_tolerance = options.relative_tolerance = 1e-8;
    const auto baseline = verification::verify_trajectory(p, witness, options);
    ASSERT_EQ(baseline.feasibility, verification::VerificationStatus::numerical_pass);
    ASSERT_EQ(baseline.objective, verification::VerificationStatus::numerical_pass);
    const std::uint64_t threw = inject_every_failure(
        [&] { return verification::verify_trajectory(p, witness, options); },
        [&](const verification::TrajectoryVerification& r) { return same_verification(r, baseline); });
    EXPECT_GT(threw, 0U);
    EXPECT_TRUE(witness == copy);
    EXPECT_EQ(p.get(), held.get());
    EXPECT_EQ(p.use_count(), 2);  // the verifications kept no reference to the problem
}

// x(k+1) = x(k) + u(k) (x has two coordinates, the second one carried along) over 120 stages,
// so that residual names carry stage indices of three digits: controls in [0, 1] with an
// equality row, a vertex hull without a provider at stage 105 and an empty state domain at
// stage 110 (each a diagnostic), one temporal row per transition.
ProblemInput long_problem() {
    constexpr std::uint64_t T = 120;
    ProblemInput in;
    problem::ProblemDeclaration& d = in.declaration;
    auto m = std::make_shared<SystemModel>();
    m->state_dimension = 2;
    m->control_dimension = 1;
    m->dynamics.coefficients =
        model::DynamicsCoefficients{{2, 2, {1.0, 0.0, 0.0, 1.0}}, {2, 1, {1.0, 0.0}}, {2, 0, {}}, {0.0, 0.0}};
    d.identity = "long";
    d.model = m;
    for (std::uint64_t k = 0; k <= T; ++k) d.state_times.push_back(static_cast<double>(k));
    d.initial = problem::PointInitial{{0.0, 1.0}};
    const auto box = handle(sets::make_h_polyhedron(meta("unit-with-equality", 1),
                                                    {dense(2, 1, {1.0, -1.0}), vec({1.0, 0.0}), dense(1, 1, {0.0}), vec({0.0})}));
    std::vector<problem::Domain> controls(T, problem::SetDomain{box});
    controls[105] = problem::SetDomain{unit_hull()};
    d.controls = problem::ContinuousControls{std::move(controls)};
    d.states.assign(T + 1, problem::UnconstrainedDomain{2});
    d.states[0] = problem::PointDomain{{0.0, 1.0}};
    d.states[110] = problem::EmptyDomain{2};
    numeric::CsrMatrixDeclaration rows{T, (T + 1) * 2 + T, {0}, {}, {}};
    for (std::uint64_t k = 0; k < T; ++k) {
        rows.indices.insert(rows.indices.end(), {2 * k, 2 * (k + 1)});
        rows.values.insert(rows.values.end(), {-1.0, 1.0});
        rows.offsets.push_back(rows.indices.size());
    }
    d.temporal = problem::TemporalDeclaration{rows, std::vector<Interval>(T, Interval{-1.0, 1.0})};
    d.objective = optimization::LinearDeclaration{{1.0, 0.0}, 0.0};
    return in;
}

verification::TrajectoryWitness long_witness(const problem::ResolvedProblem& p) {
    verification::TrajectoryWitness w;
    w.problem = problem::identity(p);
    double x = 0.0;
    w.states.push_back({x, 1.0});
    for (std::uint64_t k = 0; k < 120; ++k) {
        const double u = 0.25 * static_cast<double>(k % 5);
        w.controls.push_back({u});
        x += u;
        w.states.push_back({x, 1.0});
    }
    w.original_objective = x;
    return w;
}

// Once a result has held a verification of a problem, verifying it again into that result
// allocates nothing: not for residual names longer than any short-string buffer, nor for
// diagnostics; a stop allocates only the exception it unwinds with.
TEST(AllocationFailure, VerifyIntoAReusedResultAllocatesNothing) {
    const problem::ResolvedProblem p = resolve(long_problem());
    ASSERT_TRUE(p);
    verification::TrajectoryWitness witness = long_witness(p);
    verification::VerificationOptions options;
    options.absolute_tolerance = options.relative_tolerance = 1e-8;
    // The second limit stops the verification at stage 111.
    for (const std::uint64_t limit : {std::uint64_t{1000000}, std::uint64_t{560}}) {
        witness.max_residuals = limit;
        const auto fresh = verification::verify_trajectory(p, witness, options);
        ASSERT_GT(fresh.residuals.size(), 500U);
        ASSERT_GE(fresh.diagnostics.size(), 2U);
        EXPECT_EQ(fresh.residuals.back().field, limit == 560 ? "dynamics[111][0]" : "objective");
        verification::TrajectoryVerification reused;
        verification::verify_trajectory_into(reused, p, witness, options);
        const std::uint64_t live = live_allocations();
        arm_allocation_failure(0);
        verification::verify_trajectory_into(reused, p, witness, options);
        const std::uint64_t allocations = disarm_allocation_failure();
        if (fresh.stop_reason == verification::StopReason::none) {
            EXPECT_EQ(allocations, 0U);
            EXPECT_EQ(live_allocations(), live);
        } else {
            // A stop unwinds with an exception, whose object the C++ runtime allocates (with
            // malloc, and frees when it is caught; the sanitizers' runtime keeps its own books):
            // at most that one allocation, and none of the verifier's own.
            EXPECT_LE(allocations, 1U);
        }
        EXPECT_TRUE(same_verification(reused, fresh)) << "limit " << limit;
    }
}

// x1 = x0 + u0, x2 = x1 + u1 with each state and control in an interval of its own: five dense
// sets, more than resolution describes, so that the verification describes the last itself.
ProblemInput many_sets_problem() {
    ProblemInput in;
    problem::ProblemDeclaration& d = in.declaration;
    auto m = std::make_shared<SystemModel>();
    m->state_dimension = m->control_dimension = 1;
    m->dynamics.coefficients = model::DynamicsCoefficients{{1, 1, {1.0}}, {1, 1, {1.0}}, {1, 0, {}}, {0.0}};
    d.identity = "many-sets";
    d.model = m;
    d.state_times = {0.0, 1.0, 2.0};
    d.initial = problem::PointInitial{{0.0}};
    const auto interval = [](double bound) {
        return problem::SetDomain{
            handle(sets::make_h_polyhedron(meta("interval", 1), {dense(2, 1, {1.0, -1.0}), vec({bound, bound}),
                                                                 dense(0, 1, {}), vec({})}))};
    };
    d.states = {interval(1.0), interval(2.0), interval(3.0)};
    d.controls = problem::ContinuousControls{{interval(4.0), interval(0.5)}};
    d.objective = optimization::LinearDeclaration{{1.0}, 0.0};
    return in;
}

// A reused table verifying two problems in turn (one whose last set the verification describes
// itself, one stopped by the residual limit) allocates nothing once it has held each: the
// descriptions it reads are the problems' own, and what it describes itself is on the stack.
TEST(AllocationFailure, ATableReusedAcrossProblemsAllocatesNothing) {
    const problem::ResolvedProblem many = resolve(many_sets_problem());
    const problem::ResolvedProblem stopped = resolve(long_problem());
    ASSERT_TRUE(many && stopped);
    verification::TrajectoryWitness many_witness;
    many_witness.problem = problem::identity(many);
    many_witness.states = {{0.0}, {0.25}, {1.0}};
    many_witness.controls = {{0.25}, {0.75}};  // outside [-0.5, 0.5], the set described last
    many_witness.original_objective = 1.0;
    verification::TrajectoryWitness stopped_witness = long_witness(stopped);
    stopped_witness.max_residuals = 560;
    verification::VerificationOptions options;
    options.absolute_tolerance = options.relative_tolerance = 1e-8;
    const auto fresh_many = verification::verify_trajectory(many, many_witness, options);
    const auto fresh_stopped = verification::verify_trajectory(stopped, stopped_witness, options);
    ASSERT_EQ(fresh_many.feasibility, verification::VerificationStatus::violation);
    ASSERT_EQ(fresh_stopped.stop_reason, verification::StopReason::limit);

    verification::TrajectoryTable table;
    // Two rounds to fill the table: the first time one problem follows the other, the lists that
    // keep the diagnostics the other one wrote (for their texts' storage) grow to hold them.
    for (int round = 0; round < 2; ++round) {
        verification::verify_to_table(table, many, many_witness, options);
        verification::verify_to_table(table, stopped, stopped_witness, options);
    }
    for (int round = 0; round < 2; ++round) {
        arm_allocation_failure(0);
        verification::verify_to_table(table, many, many_witness, options);
        EXPECT_EQ(disarm_allocation_failure(), 0U) << "round " << round;
        EXPECT_TRUE(same_verification(table.to_verification(), fresh_many)) << "round " << round;
        arm_allocation_failure(0);
        verification::verify_to_table(table, stopped, stopped_witness, options);
        EXPECT_LE(disarm_allocation_failure(), 1U) << "round " << round;  // the stop's exception only
        EXPECT_TRUE(same_verification(table.to_verification(), fresh_stopped)) << "round " << round;
    }
}

// An allocation failing anywhere inside a verification into a result filled before by another
// problem lets std::bad_alloc out, leaks nothing, and leaves a result the next verification
// fills correctly.
TEST(AllocationFailure, VerifyIntoStaysUsableAfterAFailedAllocation) {
    const problem::ResolvedProblem other = resolve(continuous_problem());
    const problem::ResolvedProblem p = resolve(long_problem());
    ASSERT_TRUE(other && p);
    verification::VerificationOptions options;
    options.absolute_tolerance = options.relative_tolerance = 1e-8;
    verification::TrajectoryVerification filled;
    verification::verify_trajectory_into(filled, other, continuous_witness(other), options);
    const verification::TrajectoryWitness witness = long_witness(p);
    const auto fresh = verification::verify_trajectory(p, witness, options);
    std::uint64_t threw = 0;
    for (std::uint64_t k = 1;; ++k) {
        const std::uint64_t live_before = live_allocations();
        bool fired = false;
        {
            verification::TrajectoryVerification reused = filled;
            arm_allocation_failure(k);
            try {
                verification::verify_trajectory_into(reused, p, witness, options);
            } catch (const std::bad_alloc&) {
                ++threw;
            }
            fired = allocation_failure_fired();
            disarm_allocation_failure();
            verification::verify_trajectory_into(reused, p, witness, options);
            EXPECT_TRUE(same_verification(reused, fresh)) << "after allocation failure " << k;
        }
        EXPECT_EQ(live_allocations(), live_before) << "allocation failure " << k << " leaked";
        if (!fired) break;
        ASSERT_LT(k, 100000U);
    }
    EXPECT_GT(threw, 100U);
}

TEST(AllocationFailure, VertexHullVerificationThroughProvider) {
    const problem::ResolvedProblem p = resolve(hull_problem());
    ASSERT_TRUE(p);
    verification::TrajectoryWitness witness;
    witness.problem = problem::identity(p);
    witness.states = {{0.0}, {0.25}};
    witness.controls = {{0.25}};
    witness.original_objective = 0.25;
    const verification::TrajectoryWitness copy = witness;
    verification::VerificationOptions options;
    options.absolute_tolerance = options.relative_tolerance = 1e-8;
    const auto provider = hull_provider();
    const auto baseline = verification::verify_trajectory(p, witness, options, provider);
    ASSERT_EQ(baseline.stop_reason, verification::StopReason::none);
    const std::uint64_t threw = inject_every_failure(
        [&] { return verification::verify_trajectory(p, witness, options, provider); },
        [&](const verification::TrajectoryVerification& r) { return same_verification(r, baseline); });
    EXPECT_GT(threw, 0U);
    EXPECT_TRUE(witness == copy);
    EXPECT_EQ(provider.use_count(), 1);  // the verifications released the provider
}

}  // namespace
