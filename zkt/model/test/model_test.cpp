/*
 * Pins down resolve_model, which turns an authored SystemModel and a list of state times into
 * either a ModelHandle or a Diagnostic. A table of faulty models fixes the exact diagnostic and
 * also which check wins when a model has several faults. The tests after it resolve good models
 * and read them back through the handle, covering the horizon limits, the sharing of coefficient
 * storage and how long that storage lives. Static assertions at the end hold construction to the
 * checked path.
 */
#include "fixtures.hpp"

#include <functional>
#include <memory>
#include <type_traits>

namespace zkt::model::test {
namespace {

// The three sizes differ, so a swapped dimension changes a shape: B must be 2 x 3, and a 3 x 2
// matrix cannot pass by accident.
constexpr std::uint64_t N = 2, M = 3, P = 1;

const Expected continuous{DiagnosticCode::unsupported, "model.time_domain",
                          "Only supplied discrete-time transitions are supported; no discretization is performed"};
const Expected no_times{DiagnosticCode::invalid_argument, "model.times", "Expected at least one finite state time"};
const Expected bad_times{DiagnosticCode::invalid_argument, "model.times",
                         "State times must be finite and strictly increasing"};
// Has the same code and field as bad_dynamics, so the message is what tells the two apart in
// expect_failure.
const Expected count_mismatch{DiagnosticCode::invalid_argument, "model.dynamics.coefficients",
                              "Indexed coefficient count must match its stages or samples"};
const Expected bad_dynamics{DiagnosticCode::invalid_argument, "model.dynamics.coefficients",
                            "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage"};
// Expected from ModelHandle::stage on a resolved model, not from resolve_model.
const Expected bad_stage{DiagnosticCode::invalid_argument, "model.stage", "Expected a transition stage in [0,T)"};

SystemModel invariant_model(std::uint64_t n = N, std::uint64_t m = M, std::uint64_t p = P) {
    SystemModel model;
    model.state_dimension = n;
    model.control_dimension = m;
    model.external_dimension = p;
    // Assigning a bare set selects variant alternative 0, the time-invariant form. Its entries
    // take the default fill of 1.0.
    model.dynamics.coefficients = dynamics_set(n, m, p);
    return model;
}

// Stage k has every coefficient equal to k + 1.
SystemModel varying_model(std::uint64_t stages) {
    SystemModel model = invariant_model();
    std::vector<DynamicsCoefficients> sets;
    for (std::uint64_t k = 0; k < stages; ++k) {
        sets.push_back(dynamics_set(N, M, P, static_cast<double>(k + 1)));
    }
    // Assigning the vector selects alternative 1 even when it is empty, so varying_model(0) is
    // time-varying with no sets, not time-invariant.
    model.dynamics.coefficients = std::move(sets);
    return model;
}

// Gives a mutable reference into the model, so a row can spoil one entry in place. std::get throws
// std::bad_variant_access if the model holds a list of sets.
DynamicsCoefficients& shared_set(SystemModel& model) {
    return std::get<DynamicsCoefficients>(model.dynamics.coefficients);
}

// The counterpart for time-varying models; it throws in the same way on a model that holds one
// shared set.
std::vector<DynamicsCoefficients>& set_list(SystemModel& model) {
    return std::get<std::vector<DynamicsCoefficients>>(model.dynamics.coefficients);
}

// A channel that fails the grid check on any horizon below 9.
ObservationChannel off_grid_channel() {
    // The coefficients have the right shapes for (N, M, P), so the sample at stage 9 is the
    // channel's one fault.
    return ObservationChannel{observation_set(1, 1, N, M, P), {plain_sample(9)}};
}

// One row of the table. make builds a fresh model when its row runs, so damage done for one row
// cannot leak into another.
struct RejectionCase {
    const char* name;
    std::function<SystemModel()> make;
    std::vector<double> times;
    Expected expected;
};

const std::vector<double> three_times{0.0, 1.0, 2.0};  // T = 2

// The rows fix the order: time domain, presence of times, validity of times, set count, set
// contents, channels. Where a row has two faults, the expected diagnostic belongs to the earlier
// check, so reordering the checks breaks rows here even if each one still works alone.
TEST(ResolveModel, RejectsInDocumentedOrder) {
    const std::vector<RejectionCase> cases = {
        {"continuous time with no state times",
         [] {
             auto model = invariant_model();
             // The empty time list is a second fault, and the time domain has to be reported
             // before it.
             model.time_domain = TimeDomain::continuous;
             return model;
         },
         {}, continuous},
        {"unknown time domain",
         [] {
             auto model = invariant_model();
             // A value outside the enumerators gets the same diagnostic as continuous, so the
             // check must accept discrete alone rather than reject continuous alone.
             model.time_domain = static_cast<TimeDomain>(7);
             return model;
         },
         three_times, continuous},
        {"no state times and bad dynamics",
         [] {
             auto model = invariant_model();
             // The NaN would give bad_dynamics, but the empty time list is reported first.
             shared_set(model).A.values[0] = nan;
             return model;
         },
         {}, no_times},
        {"equal consecutive times", [] { return invariant_model(); }, {0.0, 1.0, 1.0}, bad_times},
        {"negative and positive zero are equal", [] { return invariant_model(); }, {-0.0, 0.0}, bad_times},
        {"decreasing times", [] { return invariant_model(); }, {0.0, 2.0, 1.0}, bad_times},
        {"NaN first time, which is the only time", [] { return invariant_model(); }, {nan}, bad_times},
        {"infinite middle time", [] { return invariant_model(); }, {0.0, inf, 3.0}, bad_times},
        {"negative infinity first", [] { return invariant_model(); }, {-inf, 0.0}, bad_times},
        {"NaN last time, and too few stage sets", [] { return varying_model(0); }, {0.0, 1.0, nan}, bad_times},
        {"T - 1 stage sets, one of them bad",
         [] {
             // T = 2 needs two sets and there is one. Its emptied offset is a later fault, so
             // counting must come before looking inside the sets.
             auto model = varying_model(1);
             set_list(model)[0].offset.clear();
             return model;
         },
         three_times, count_mismatch},
        {"T + 1 stage sets", [] { return varying_model(3); }, three_times, count_mismatch},
        {"a stage set for a model with T = 0", [] { return varying_model(1); }, {5.0}, count_mismatch},
        {"A with n+1 columns",
         [] {
             auto model = invariant_model();
             shared_set(model).A = dense(N, N + 1, 1.0);
             return model;
         },
         three_times, bad_dynamics},
        {"B given as m x n",
         [] {
             auto model = invariant_model();
             // A 3 x 2 matrix holds six values just as a 2 x 3 one does, so a check of the storage
             // length alone would let it through.
             shared_set(model).B = dense(M, N, 1.0);
             return model;
         },
         three_times, bad_dynamics},
        {"E with p+1 columns",
         [] {
             auto model = invariant_model();
             shared_set(model).E = dense(N, P + 1, 1.0);
             return model;
         },
         three_times, bad_dynamics},
        {"E with no rows",
         [] {
             auto model = invariant_model();
             // Zero rows with zero values agree with each other; the row fails because E must have
             // n = 2 rows even when it holds nothing.
             shared_set(model).E = dense(0, P, 1.0);
             return model;
         },
         three_times, bad_dynamics},
        {"offset of n-1 entries",
         [] {
             auto model = invariant_model();
             shared_set(model).offset.pop_back();
             return model;
         },
         three_times, bad_dynamics},
        {"A storage longer than rows times columns",
         [] {
             auto model = invariant_model();
             // The declared shape stays 2 x 2 but there are now five values, so the length must
             // match exactly, not merely suffice.
             shared_set(model).A.values.push_back(1.0);
             return model;
         },
         three_times, bad_dynamics},
        {"NaN in A",
         [] {
             auto model = invariant_model();
             // Index 3 is the last of the four entries, so a finiteness scan that stops early
             // misses it. The B and offset rows below also use the last entry.
             shared_set(model).A.values[3] = nan;
             return model;
         },
         three_times, bad_dynamics},
        {"infinity in B",
         [] {
             auto model = invariant_model();
             shared_set(model).B.values[5] = inf;
             return model;
         },
         three_times, bad_dynamics},
        {"NaN in offset",
         [] {
             auto model = invariant_model();
             shared_set(model).offset[1] = nan;
             return model;
         },
         three_times, bad_dynamics},
        {"overflowing A shape matches n but fails its factory",
         [] {
             // The product 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits and would then match
             // the empty value list. The shape has to be rejected without relying on the wrapped
             // product.
             constexpr std::uint64_t huge = std::uint64_t{1} << 33;
             SystemModel model;
             model.state_dimension = huge;
             // Spelled out instead of calling dynamics_set, which would allocate an offset of 2^33
             // doubles, or 64 GiB.
             model.dynamics.coefficients = DynamicsCoefficients{
                 numeric::DenseMatrixDeclaration{huge, huge, {}}, numeric::DenseMatrixDeclaration{huge, 0, {}},
                 numeric::DenseMatrixDeclaration{huge, 0, {}}, {}};
             return model;
         },
         three_times, bad_dynamics},
        {"second stage set bad",
         [] {
             auto model = varying_model(2);
             // Set 0 is good, so checking just the first set would miss this.
             set_list(model)[1].E.values[0] = nan;
             return model;
         },
         three_times, bad_dynamics},
        {"time-invariant set checked even when T = 0",
         [] {
             auto model = invariant_model();
             // One state time means no transition will ever use the set, yet its shape must still
             // be valid.
             shared_set(model).B = dense(N, M + 1, 1.0);
             return model;
         },
         {0.0}, bad_dynamics},
        {"bad dynamics and a bad channel",
         [] {
             auto model = invariant_model();
             shared_set(model).A.values[0] = inf;
             // The channel is off the grid for T = 2, but dynamics are checked before observation.
             model.observation.push_back(off_grid_channel());
             return model;
         },
         three_times, bad_dynamics},
        {"second channel fails, passed on unchanged",
         [] {
             auto model = invariant_model();
             // This channel is valid for T = 2, so resolution has to go on past it to reach the
             // failing one.
             model.observation.push_back(ObservationChannel{observation_set(1, 1, N, M, P), {plain_sample(0)}});
             model.observation.push_back(off_grid_channel());
             return model;
         },
         three_times,
         {DiagnosticCode::invalid_argument, "model.observation.schedule",
          "State/input stages or event phases are outside this grid"}},
        {"channel coefficient failure passed on unchanged",
         [] {
             auto model = invariant_model();
             // C has three columns where n is 2. With an empty schedule there is no sample that
             // could fail instead.
             model.observation.push_back(ObservationChannel{observation_set(1, 1, N + 1, M, P), {}});
             return model;
         },
         three_times,
         {DiagnosticCode::invalid_argument, "model.observation.coefficients",
          "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage"}},
    };
    for (const RejectionCase& row : cases) {
        // Failures are raised inside expect_failure, at the same lines for each row, so the trace
        // is what names the row. A fatal assertion there returns from the helper alone, and the
        // loop goes on.
        SCOPED_TRACE(row.name);
        expect_failure(resolve_model(row.make(), row.times), row.expected);
    }
}

// Returns the handle, or records a failure and returns an empty one. ASSERT macros need a void
// function, so callers must test the handle themselves before using it.
ModelHandle resolved(const SystemModel& model, const std::vector<double>& times) {
    auto result = resolve_model(model, times);
    if (result.index() != 0) {
        ADD_FAILURE() << std::get<1>(result).message;
        return ModelHandle{};
    }
    return std::get<0>(std::move(result));
}

TEST(ResolveModel, SingleStateTimeHasNoStage) {
    // Both forms are legal at T = 0: an empty list matches zero stages, and a shared set needs no
    // stage to exist.
    for (const SystemModel& model : {varying_model(0), invariant_model()}) {
        const ModelHandle handle = resolved(model, {4.0});
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle.horizon(), 0u);
        // For the same bad index, find_stage returns null while stage returns a diagnostic.
        EXPECT_EQ(handle.find_stage(0), nullptr);
        expect_failure(handle.stage(0), bad_stage);
        ASSERT_EQ(handle.state_times().size(), 1u);
        EXPECT_EQ(handle.state_times()[0], 4.0);
    }
}

TEST(ResolveModel, TimeInvariantModelSharesOneSetAcrossStages) {
    const ModelHandle handle = resolved(invariant_model(), {0.0, 0.5, 1.5, 4.0});
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle.horizon(), 3u);
    EXPECT_TRUE(handle.time_invariant());
    auto first = handle.stage(0);
    ASSERT_EQ(first.index(), 0u);
    // Refers into first, which therefore has to stay alive through the loop.
    const StageDynamics& reference = std::get<0>(first);
    for (std::uint64_t k = 0; k < 3; ++k) {
        auto result = handle.stage(k);
        ASSERT_EQ(result.index(), 0u);
        const StageDynamics& stage = std::get<0>(result);
        // Compares the storage itself, not the numbers, so equal values in separate copies would
        // fail.
        EXPECT_EQ(stage.A.storage(), reference.A.storage());
        EXPECT_EQ(stage.B.storage(), reference.B.storage());
        EXPECT_EQ(stage.E.storage(), reference.E.storage());
        EXPECT_EQ(stage.offset.storage(), reference.offset.storage());
        EXPECT_EQ(handle.find_stage(k), handle.find_stage(0));
    }
    // Stage 3 equals T and is the first invalid index. The largest integer below catches a range
    // test written as k + 1 <= T, which would wrap to 0 and pass.
    expect_failure(handle.stage(3), bad_stage);
    expect_failure(handle.stage(std::numeric_limits<std::uint64_t>::max()), bad_stage);
}

TEST(ResolveModel, TimeVaryingModelReturnsEntryK) {
    const ModelHandle handle = resolved(varying_model(2), three_times);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle.time_invariant());
    for (std::uint64_t k = 0; k < 2; ++k) {
        auto result = handle.stage(k);
        ASSERT_EQ(result.index(), 0u);
        const StageDynamics& stage = std::get<0>(result);
        // varying_model fills set k with k + 1, so stage 0 must read 1.0 and stage 1 must read
        // 2.0; an index that is off by one shows up as a wrong value.
        const double expected = static_cast<double>(k + 1);
        EXPECT_EQ(stage.A.at(1, 1), expected);
        EXPECT_EQ(stage.B.at(1, 2), expected);
        EXPECT_EQ(stage.E.at(0, 0), expected);
        EXPECT_EQ(stage.offset.at(1), expected);
        EXPECT_EQ(stage.B.rows(), N);
        EXPECT_EQ(stage.B.cols(), M);
    }
    EXPECT_NE(handle.find_stage(0), handle.find_stage(1));
    expect_failure(handle.stage(2), bad_stage);
}

TEST(ResolveModel, AKeptStageOutlivesItsModel) {
    ModelHandle handle = resolved(varying_model(2), three_times);
    ASSERT_TRUE(handle);
    // A weak pointer watches the record without owning it, so it cannot itself keep the model
    // alive.
    const std::weak_ptr<const detail::SystemStorage> storage = handle.storage();
    auto kept = std::get<0>(handle.stage(1));  // kept by value, as a caller would
    EXPECT_EQ(kept.A.storage(), handle.find_stage(1)->A.storage());  // shared, not copied
    handle = ModelHandle{};
    // Must hold before the reads below, which otherwise would not show that the stage survives
    // without its model.
    ASSERT_TRUE(storage.expired());  // the model is gone; the stage's own handles hold its numbers
    EXPECT_EQ(kept.A.at(1, 1), 2.0);
    EXPECT_EQ(kept.B.at(1, 2), 2.0);
    EXPECT_EQ(kept.E.at(0, 0), 2.0);
    EXPECT_EQ(kept.offset.at(1), 2.0);
}

TEST(ResolveModel, NoExternalInputsGivesEmptyE) {
    const ModelHandle handle = resolved(invariant_model(N, M, 0), three_times);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.dimensions(), (ModelDimensions{N, M, 0}));
    const StageDynamics* stage = handle.find_stage(0);
    ASSERT_NE(stage, nullptr);
    // With p = 0 the matrix is 2 x 0: it holds no values but keeps its row count.
    EXPECT_EQ(stage->E.rows(), N);
    EXPECT_EQ(stage->E.cols(), 0u);
}

TEST(ResolveModel, ZeroDimensionsResolve) {
    const ModelHandle handle = resolved(invariant_model(0, 0, 0), three_times);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.dimensions(), (ModelDimensions{0, 0, 0}));
    // The horizon comes from the three times and not from the dimensions, so stage 1 exists and
    // the pointer can be dereferenced.
    EXPECT_EQ(handle.find_stage(1)->offset.size(), 0u);
}

TEST(ResolveModel, StorageKeepsItsOwnTimesAndChannelsInOrder) {
    SystemModel model = invariant_model();
    model.observation.push_back(ObservationChannel{observation_set(1, 1, N, M, P), {plain_sample(0)}});
    // Differs from the first channel in outputs, errors and sample count, so a swapped order is
    // visible below.
    model.observation.push_back(ObservationChannel{observation_set(2, 3, N, M, P), {plain_sample(1), plain_sample(2)}});
    std::vector<double> times{-1.0, 0.25, 8.0};
    const ModelHandle handle = resolved(model, times);
    ASSERT_TRUE(handle);
    times[1] = 100.0;  // the model copied the times
    ASSERT_EQ(handle.state_times().size(), 3u);
    EXPECT_EQ(handle.state_times()[1], 0.25);
    EXPECT_EQ(handle->n, N);
    EXPECT_EQ(handle->m, M);
    EXPECT_EQ(handle->p, P);
    ASSERT_EQ(handle.observation().size(), 2u);
    EXPECT_EQ(handle.observation()[0].samples.size(), 1u);
    const auto& second = handle.observation()[1];
    ASSERT_EQ(second.samples.size(), 2u);
    // The second sample observes x(2), whose time is the third entry, 8.0.
    EXPECT_EQ(second.samples[1].state_time, 8.0);
    EXPECT_EQ(std::get<0>(second.coefficients).F.cols(), 3u);
}

TEST(ResolveModel, HandleCopiesShareStorage) {
    const ModelHandle handle = resolved(invariant_model(), three_times);
    const ModelHandle copy = handle;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.storage(), handle.storage());
    // One owner per handle. A storage accessor that returned the shared pointer by value would add
    // a third.
    EXPECT_EQ(handle.storage().use_count(), 2);
}

// A model reaches a handle only through resolve_model's checks: no one else can make the key
// that the storage and the handle ask for, and a record cannot be copied (and then altered)
// into a new one.
static_assert(!std::is_default_constructible_v<detail::SystemKey>);
// These traits are evaluated outside the classes, so an inaccessible constructor counts as absent.
static_assert(!std::is_default_constructible_v<detail::SystemStorage>);
// The fields alone are not enough; the key is needed as well.
static_assert(!std::is_constructible_v<detail::SystemStorage, detail::SystemFields>);
static_assert(!std::is_copy_constructible_v<detail::SystemStorage> &&
              !std::is_move_constructible_v<detail::SystemStorage>);
// Even an existing storage pointer cannot be wrapped in a handle without the key.
static_assert(!std::is_constructible_v<ModelHandle, std::shared_ptr<const detail::SystemStorage>>);

}  // namespace
}  // namespace zkt::model::test
