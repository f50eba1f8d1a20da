/*
 * Pins down resolve_channel, which checks one authored observation channel against the model
 * dimensions and state times and returns a ResolvedChannel or a Diagnostic. A table of faulty
 * channels fixes each diagnostic and the order of the checks. Further tests walk both sides of the
 * grid and causality limits one sample at a time, then cover feedthrough, empty schedules and free
 * dimensions. Accepted channels are read back to confirm that their samples carry the times of
 * their positions and that their coefficient sets stay in order. The ordering function precedes is
 * tested last.
 */
#include "fixtures.hpp"

#include <functional>
#include <span>

namespace zkt::model::test {
namespace {

constexpr std::uint64_t N = 2, M = 1, P = 1;
const ModelDimensions dims{N, M, P};
// T = 2, unevenly spaced so that times of positions are distinguishable.
const std::vector<double> times{0.0, 0.5, 2.0};

// Has the same code and field as the other three coefficient diagnostics here, so the message is
// what separates them.
const Expected count_mismatch{DiagnosticCode::invalid_argument, "model.observation.coefficients",
                              "Indexed coefficient count must match its stages or samples"};
const Expected bad_coefficients{DiagnosticCode::invalid_argument, "model.observation.coefficients",
                                "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage"};
const Expected changing_dimensions{DiagnosticCode::invalid_argument, "model.observation.coefficients",
                                   "Channel output and error dimensions must be constant across samples"};
// Concerns positions that do not exist for the given times, whereas acausal concerns positions
// that exist but come in the wrong order.
const Expected off_grid{DiagnosticCode::invalid_argument, "model.observation.schedule",
                        "State/input stages or event phases are outside this grid"};
const Expected acausal{DiagnosticCode::invalid_argument, "model.observation.causality",
                       "Measurement must follow source release and availability must follow measurement"};
const Expected feedthrough{DiagnosticCode::invalid_argument, "model.observation.coefficients",
                           "Feedthrough without a declared input stage must be zero"};

// One 1-output, 1-error set serves the whole schedule, whatever its length. Its feedthrough is
// zero, so samples need no input stage until a test changes Du or Dw.
ObservationChannel shared_channel(std::vector<ObservationSample> schedule) {
    return ObservationChannel{observation_set(1, 1, N, M, P), std::move(schedule)};
}

ObservationChannel listed_channel(std::vector<ObservationSample> schedule) {
    // The size is read before the schedule is moved on the next line; after the move it could no
    // longer be relied on. The result has one set per sample, with entry i belonging to sample i.
    std::vector<ObservationCoefficients> sets(schedule.size(), observation_set(1, 1, N, M, P));
    return ObservationChannel{std::move(sets), std::move(schedule)};
}

// Returns a reference into the channel for editing in place. It throws std::bad_variant_access on
// a channel from listed_channel.
ObservationCoefficients& shared_set(ObservationChannel& channel) {
    return std::get<ObservationCoefficients>(channel.coefficients);
}

// The counterpart for listed channels; it throws on a channel from shared_channel.
std::vector<ObservationCoefficients>& set_list(ObservationChannel& channel) {
    return std::get<std::vector<ObservationCoefficients>>(channel.coefficients);
}

// Rows carry no times or dimensions, since the loop resolves each one against the same dims and
// times.
struct RejectionCase {
    const char* name;
    std::function<ObservationChannel()> make;
    Expected expected;
};

// One row per documented rejection, in check order; several rows carry a later fault too,
// to show that the earlier check wins.
TEST(ResolveChannel, RejectsInDocumentedOrder) {
    const std::vector<RejectionCase> cases = {
        {"list shorter than the schedule, with a bad set too",
         [] {
             auto c = listed_channel({plain_sample(0), plain_sample(1)});
             set_list(c).pop_back();
             // One set remains for two samples, and that set holds a NaN. Expecting the count
             // diagnostic puts counting ahead of validation.
             set_list(c)[0].C.values[0] = nan;
             return c;
         },
         count_mismatch},
        {"list longer than the schedule",
         [] {
             auto c = listed_channel({plain_sample(0)});
             set_list(c).push_back(observation_set(1, 1, N, M, P));
             return c;
         },
         count_mismatch},
        {"nonempty list for an empty schedule",
         [] {
             auto c = listed_channel({});
             // One set against zero samples is still a mismatch; an empty schedule does not waive
             // the count.
             set_list(c).push_back(observation_set(1, 1, N, M, P));
             return c;
         },
         count_mismatch},
        {"C with n+1 columns",
         [] {
             auto c = shared_channel({plain_sample(0)});
             shared_set(c).C = dense(1, N + 1, 1.0);
             return c;
         },
         bad_coefficients},
        {"Du with r+1 rows",
         [] {
             auto c = shared_channel({plain_sample(0)});
             // Two rows where C has one. The matrices of a set must agree on r as well as match
             // the model's n, m and p.
             shared_set(c).Du = dense(2, M, 0.0);
             return c;
         },
         bad_coefficients},
        {"Du with m+1 columns",
         [] {
             auto c = shared_channel({plain_sample(0)});
             shared_set(c).Du = dense(1, M + 1, 0.0);
             return c;
         },
         bad_coefficients},
        {"Dw with no rows",
         [] {
             auto c = shared_channel({plain_sample(0)});
             // The shape agrees with its empty storage, so the row count of 0 against r = 1 is the
             // fault.
             shared_set(c).Dw = dense(0, P, 0.0);
             return c;
         },
         bad_coefficients},
        {"Dw with p+1 columns",
         [] {
             auto c = shared_channel({plain_sample(0)});
             shared_set(c).Dw = dense(1, P + 1, 0.0);
             return c;
         },
         bad_coefficients},
        {"F with r+1 rows",
         [] {
             auto c = shared_channel({plain_sample(0)});
             // Just the row count of F can be wrong, because its column count q is free.
             shared_set(c).F = dense(2, 1, 1.0);
             return c;
         },
         bad_coefficients},
        {"offset with r+1 entries",
         [] {
             auto c = shared_channel({plain_sample(0)});
             shared_set(c).offset.push_back(0.0);
             return c;
         },
         bad_coefficients},
        {"C storage shorter than rows times columns",
         [] {
             auto c = shared_channel({plain_sample(0)});
             // C is declared 1 x 2 but keeps one value, so its shape passes and its storage does
             // not.
             shared_set(c).C.values.pop_back();
             return c;
         },
         bad_coefficients},
        {"NaN in F",
         [] {
             auto c = shared_channel({plain_sample(0)});
             shared_set(c).F.values[0] = nan;
             return c;
         },
         bad_coefficients},
        {"infinite offset",
         [] {
             auto c = shared_channel({plain_sample(0)});
             shared_set(c).offset[0] = -inf;
             return c;
         },
         bad_coefficients},
        {"NaN in Du is a bad value, not feedthrough",
         [] {
             auto c = shared_channel({plain_sample(0)});
             // NaN compares unequal to zero and this sample has no input stage, so a feedthrough
             // check run first would claim the fault. Finiteness has to be tested before it.
             shared_set(c).Du.values[0] = nan;
             return c;
         },
         bad_coefficients},
        {"shared set checked even with an empty schedule",
         [] {
             auto c = shared_channel({});
             // No sample uses the set, but a shared set is validated regardless. Index 1 is the
             // last entry of the 1 x 2 matrix.
             shared_set(c).C.values[1] = inf;
             return c;
         },
         bad_coefficients},
        {"second set of a list is bad, its first set changes dimensions",
         [] {
             auto c = listed_channel({plain_sample(0), plain_sample(1), plain_sample(2)});
             // Entry 1 is valid by itself but has two outputs where entry 0 has one, and entry 2
             // has an empty offset. Expecting bad_coefficients means the whole list is validated
             // before dimensions are compared across it.
             set_list(c)[1] = observation_set(2, 1, N, M, P);
             set_list(c)[2].offset.clear();
             return c;
         },
         bad_coefficients},
        {"second set has one more output row",
         [] {
             auto c = listed_channel({plain_sample(0), plain_sample(1)});
             // The set is consistent within itself, so comparing it with entry 0 is what exposes
             // the change of r from 1 to 2.
             set_list(c)[1] = observation_set(2, 1, N, M, P);
             return c;
         },
         changing_dimensions},
        {"second set has one more error column, and a bad schedule",
         [] {
             auto c = listed_channel({plain_sample(0), ObservationSample{9, at_state(0), at_state(0), {}}});
             // q goes from 1 to 2 while the second sample observes stage 9. The dimension change
             // is reported before the schedule is looked at.
             set_list(c)[1] = observation_set(1, 2, N, M, P);
             return c;
         },
         changing_dimensions},
        {"observed state beyond T",
         [] { return shared_channel({ObservationSample{3, at_state(3), at_state(3), {}}}); }, off_grid},
        {"measurement at (T+1, state_time)",
         [] { return shared_channel({ObservationSample{2, at_state(3), at_state(3), {}}}); }, off_grid},
        {"measurement at (T, transition_end)",
         [] { return shared_channel({ObservationSample{2, at_end(2), at_end(2), {}}}); }, off_grid},
        {"availability at (T, transition_end)",
         [] { return shared_channel({ObservationSample{2, at_state(2), at_end(2), {}}}); }, off_grid},
        {"unknown measurement phase",
         [] {
             // Stage 0 is on the grid, so the phase value alone is at fault.
             return shared_channel({ObservationSample{0, EventPosition{0, static_cast<EventPhase>(2)}, at_state(1), {}}});
         },
         off_grid},
        {"negative availability phase",
         [] {
             // Here the measurement is good and the availability phase is below the valid values,
             // so a test for an upper bound alone would miss it.
             return shared_channel({ObservationSample{0, at_state(0), EventPosition{1, static_cast<EventPhase>(-1)}, {}}});
         },
         off_grid},
        {"input stage T",
         [] { return shared_channel({ObservationSample{2, at_state(2), at_state(2), 2}}); }, off_grid},
        {"largest stage values do not wrap",
         [] {
             // The end of transition k is at time k + 1. For the largest integer that sum wraps to
             // 0, which would look like a valid position, so the stage must be bounded before
             // adding.
             constexpr auto top = std::numeric_limits<std::uint64_t>::max();
             return shared_channel({ObservationSample{0, at_end(top), at_end(top), {}}});
         },
         off_grid},
        {"off-grid sample listed after an acausal one reports causality",
         [] {
             // x(1) is released at (0, transition_end), after this measurement. The second sample
             // is off the grid, so reporting causality means each sample goes through both checks
             // before the next one starts.
             return shared_channel({ObservationSample{1, at_state(0), at_state(0), {}},
                                    ObservationSample{7, at_state(7), at_state(7), {}}});
         },
         acausal},
        {"x(1) measured at (0, state_time), before its release",
         [] { return shared_channel({ObservationSample{1, at_state(0), at_end(0), {}}}); }, acausal},
        {"x(2) measured at (1, state_time), before (1, transition_end)",
         [] { return shared_channel({ObservationSample{2, at_state(1), at_state(2), {}}}); }, acausal},
        {"availability one step before measurement",
         [] { return shared_channel({ObservationSample{1, at_end(1), at_state(1), {}}}); }, acausal},
        {"measurement before the end of its input stage",
         [] { return shared_channel({ObservationSample{0, at_state(1), at_state(2), 1}}); }, acausal},
        {"acausal sample with undeclared feedthrough reports causality",
         [] {
             auto c = shared_channel({ObservationSample{2, at_state(0), at_state(0), {}}});
             // Du is nonzero without an input stage, which is a fault too, but causality is
             // reported first.
             shared_set(c).Du.values[0] = 1.0;
             return c;
         },
         acausal},
        {"Dw nonzero without an input stage",
         [] {
             auto c = shared_channel({plain_sample(0)});
             // Du is still zero here, so Dw has to be tested separately.
             shared_set(c).Dw.values[0] = 0.5;
             return c;
         },
         feedthrough},
        {"shared set with feedthrough, second sample lacks an input stage",
         [] {
             // The first sample declares input stage 0 and is measured at its end, so it may use
             // the feedthrough. The second shares the same set but declares no stage, so one valid
             // sample does not excuse the rest.
             auto c = shared_channel({ObservationSample{1, at_end(0), at_end(0), 0}, plain_sample(1)});
             shared_set(c).Du.values[0] = 2.0;
             return c;
         },
         feedthrough},
        {"listed set of the second sample has feedthrough",
         [] {
             auto c = listed_channel({plain_sample(0), plain_sample(1)});
             // Entry 0 has no feedthrough, so each sample must be checked against its own set.
             set_list(c)[1].Du.values[0] = -1.0;
             return c;
         },
         feedthrough},
    };
    for (const RejectionCase& row : cases) {
        // Names the row in failure output, since the assertions themselves sit in the shared
        // helper.
        SCOPED_TRACE(row.name);
        expect_failure(resolve_channel(row.make(), dims, times), row.expected);
    }
}

// Resolves a channel with a valid set and zero feedthrough, so the outcome depends on the sample's
// positions and input stage alone.
Result<ResolvedChannel> resolve_one(ObservationSample sample) {
    return resolve_channel(shared_channel({sample}), dims, times);
}

TEST(ResolveChannel, GridBoundariesForTwoTransitions) {
    // Three times give states 0 to 2 but transitions 0 and 1. State 2 is therefore valid, while
    // the end of transition 2 on the next line would need a fourth time.
    EXPECT_EQ(resolve_one(ObservationSample{2, at_state(2), at_state(2), {}}).index(), 0u);
    expect_failure(resolve_one(ObservationSample{2, at_end(2), at_end(2), {}}), off_grid);
    // Inputs exist for stages 0 to T - 1, so 1 is the last valid one and 2 is off the grid. Stage
    // 1 ends before (2, state_time), so causality holds as well.
    EXPECT_EQ(resolve_one(ObservationSample{2, at_state(2), at_state(2), 1}).index(), 0u);
    expect_failure(resolve_one(ObservationSample{2, at_state(2), at_state(2), 2}), off_grid);
    // Transition 1 is the last, and its end is the last valid transition_end position.
    EXPECT_EQ(resolve_one(ObservationSample{1, at_end(1), at_end(1), {}}).index(), 0u);
}

TEST(ResolveChannel, CausalityBoundaries) {
    // The release of x(1) is the end of transition 0.
    EXPECT_EQ(resolve_one(ObservationSample{1, at_end(0), at_end(0), {}}).index(), 0u);
    // One position before the release, although the availability would be acceptable.
    expect_failure(resolve_one(ObservationSample{1, at_state(0), at_end(0), {}}), acausal);
    // x(0) is released at (0, state_time) itself.
    EXPECT_EQ(resolve_one(ObservationSample{0, at_state(0), at_state(0), {}}).index(), 0u);
    // Availability equal to measurement passes, one step earlier fails.
    EXPECT_EQ(resolve_one(ObservationSample{1, at_state(1), at_state(1), {}}).index(), 0u);
    // The measurement is after the release, so the fault is that (0, transition_end) precedes (1,
    // state_time). Both fall at time 0.5, so comparing times instead of positions would miss it.
    expect_failure(resolve_one(ObservationSample{1, at_state(1), at_end(0), {}}), acausal);
    // (k, transition_end) lies before (k+1, state_time) although both are at t_(k+1).
    EXPECT_EQ(resolve_one(ObservationSample{1, at_end(0), at_state(1), {}}).index(), 0u);
    // x(0) with input stage 1: measured at (1, state_time) fails, at (1, transition_end) passes.
    expect_failure(resolve_one(ObservationSample{0, at_state(1), at_state(2), 1}), acausal);
    // The source is released only once both the state and the declared input are. x(0) is ready at
    // once, but input stage 1 holds the measurement back to the end of transition 1.
    EXPECT_EQ(resolve_one(ObservationSample{0, at_end(1), at_state(2), 1}).index(), 0u);
}

TEST(ResolveChannel, FeedthroughNeedsAnInputStage) {
    auto channel = shared_channel({ObservationSample{1, at_end(0), at_end(0), {}}});
    shared_set(channel).Dw.values[0] = 3.0;  // Du stays all zero
    expect_failure(resolve_channel(channel, dims, times), feedthrough);
    // The measurement is at the end of transition 0, exactly where input stage 0 is released, so
    // declaring that stage makes the same nonzero Dw acceptable.
    channel.schedule[0].input_stage = 0;
    EXPECT_EQ(resolve_channel(channel, dims, times).index(), 0u);
}

// IEEE negative zero compares equal to zero. A test on bit patterns would take it for feedthrough
// and reject the channel.
TEST(ResolveChannel, NegativeZeroFeedthroughCountsAsZero) {
    auto channel = shared_channel({plain_sample(0)});
    shared_set(channel).Du.values[0] = -0.0;
    shared_set(channel).Dw.values[0] = -0.0;
    EXPECT_EQ(resolve_channel(channel, dims, times).index(), 0u);
}

TEST(ResolveChannel, EmptyScheduleWithEmptyListResolves) {
    auto result = resolve_channel(listed_channel({}), dims, times);
    ASSERT_EQ(result.index(), 0u);
    const ResolvedChannel& channel = std::get<0>(result);
    // The channel keeps the listed form, with no sets in it, rather than falling back to a shared
    // set.
    ASSERT_EQ(channel.coefficients.index(), 1u);
    EXPECT_TRUE(std::get<1>(channel.coefficients).empty());
    EXPECT_TRUE(channel.samples.empty());
}

TEST(ResolveChannel, WithoutStateTimesNoSampleIsOnTheGrid) {
    const std::span<const double> none;
    // With no sample to place, an empty grid is no obstacle.
    EXPECT_EQ(resolve_channel(shared_channel({}), dims, none).index(), 0u);
    // Without times even (0, state_time) does not exist. Computing T as size - 1 would wrap for an
    // empty span and accept this sample.
    expect_failure(resolve_channel(shared_channel({plain_sample(0)}), dims, none), off_grid);
    // A single time gives T = 0: state 0 exists, but transition 0 does not, so its end is off the
    // grid.
    expect_failure(resolve_channel(shared_channel({ObservationSample{0, at_end(0), at_end(0), {}}}), dims,
                                   std::span<const double>(times.data(), 1)),
                   off_grid);
}

TEST(ResolveChannel, ResolvedSamplesCarryTheirTimes) {
    auto channel = listed_channel({ObservationSample{0, at_state(0), at_end(1), {}},
                                   ObservationSample{1, at_end(0), at_state(2), 0}});
    // Legal because the second sample declares input stage 0 and is measured at the end of that
    // stage.
    set_list(channel)[1].Du.values[0] = 4.0;  // declared feedthrough
    auto result = resolve_channel(channel, dims, times);
    ASSERT_EQ(result.index(), 0u);
    const ResolvedChannel& resolved = std::get<0>(result);
    ASSERT_EQ(resolved.samples.size(), 2u);

    const ResolvedSample& first = resolved.samples[0];
    EXPECT_EQ(first.state_stage, 0u);
    EXPECT_EQ(first.measurement, at_state(0));
    EXPECT_EQ(first.availability, at_end(1));
    EXPECT_FALSE(first.input_stage.has_value());
    EXPECT_EQ(first.state_time, 0.0);
    EXPECT_EQ(first.measurement_time, 0.0);
    // A transition_end position takes the time after its stage: (1, transition_end) is t_2 = 2.0,
    // not t_1 = 0.5.
    EXPECT_EQ(first.availability_time, 2.0);

    const ResolvedSample& second = resolved.samples[1];
    EXPECT_EQ(second.input_stage, std::optional<std::uint64_t>(0));
    EXPECT_EQ(second.state_time, 0.5);
    EXPECT_EQ(second.measurement_time, 0.5);  // end of transition 0 is t_1
    // Reached from (2, state_time), so both phases lead to the same t_2 while the positions
    // themselves stay distinct.
    EXPECT_EQ(second.availability_time, 2.0);

    ASSERT_EQ(resolved.coefficients.index(), 1u);
    const auto& sets = std::get<1>(resolved.coefficients);
    ASSERT_EQ(sets.size(), 2u);
    // Set 1 is the one given Du = 4.0, so reading it back at index 1 shows that sets stay aligned
    // with their samples.
    EXPECT_EQ(sets[1].Du.at(0, 0), 4.0);
    EXPECT_EQ(sets[1].C.rows(), 1u);
    EXPECT_EQ(sets[1].C.cols(), N);
}

TEST(ResolveChannel, FreeErrorDimensionAndNoOutputs) {
    // q is free; r = 0 gives empty matrices and an empty offset.
    ObservationChannel channel{observation_set(0, 0, N, M, P), {plain_sample(0), plain_sample(2)}};
    auto result = resolve_channel(channel, dims, times);
    ASSERT_EQ(result.index(), 0u);
    // The inner get takes the ResolvedChannel out of the result and the outer one takes its shared
    // set. The reference stays valid as long as result lives.
    const auto& set = std::get<0>(std::get<0>(result).coefficients);
    EXPECT_EQ(set.C.rows(), 0u);
    // C is 0 x 2: with no outputs it still has to keep n columns.
    EXPECT_EQ(set.C.cols(), N);
    EXPECT_EQ(set.offset.size(), 0u);

    // Five error columns against one output row are accepted, since q is not tied to r or to the
    // model dimensions.
    ObservationChannel wide{observation_set(1, 5, N, M, P), {plain_sample(1)}};
    EXPECT_EQ(resolve_channel(wide, dims, times).index(), 0u);
}

// The order is strict, so a position does not precede itself. The stage is compared first: (2,
// state_time) does not precede (1, transition_end), even though its phase comes earlier within a
// stage.
TEST(EventPosition, OrdersByStageThenPhase) {
    EXPECT_TRUE(precedes(at_state(1), at_end(1)));
    EXPECT_TRUE(precedes(at_end(0), at_state(1)));
    EXPECT_FALSE(precedes(at_end(1), at_end(1)));
    EXPECT_FALSE(precedes(at_state(2), at_end(1)));
}

}  // namespace
}  // namespace zkt::model::test
