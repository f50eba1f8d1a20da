/*
 * Validates one observation channel and resolves its schedule to actual times. resolve_channel
 * first checks the coefficients, one shared set or one per sample, and turns them into handles. It
 * then walks the schedule, testing each sample for grid range, causality and undeclared
 * feedthrough, in that order. Grid range has to come first, because the later time lookups index
 * state_times without a check. The first failure ends the call, so a coefficient fault hides any
 * schedule fault.
 */
#include <zkt/model/observation.hpp>
#include <zkt/numeric/detail/frozen_access.hpp>

#include <optional>
#include <utility>

namespace zkt::model {

using numeric::detail::part;
namespace {

constexpr const char* coefficients_field = "model.observation.coefficients";

Diagnostic count_mismatch() {
    return invalid_argument(coefficients_field, "Indexed coefficient count must match its stages or samples");
}

// One diagnostic covers wrong shapes and numbers refused by the factories, for a shared set and
// for indexed sets alike.
Diagnostic invalid_coefficients() {
    return invalid_argument(coefficients_field,
                            "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage");
}

Diagnostic changing_dimensions() {
    return invalid_argument(coefficients_field, "Channel output and error dimensions must be constant across samples");
}

Diagnostic off_grid() {
    return invalid_argument("model.observation.schedule", "State/input stages or event phases are outside this grid");
}

Diagnostic acausal() {
    return invalid_argument("model.observation.causality",
                            "Measurement must follow source release and availability must follow measurement");
}

Diagnostic undeclared_feedthrough() {
    return invalid_argument(coefficients_field, "Feedthrough without a declared input stage must be zero");
}

// Shape test, then the numeric factories. Any failure is reported by the caller as one
// diagnostic of its own, so the factories' diagnostics are dropped here.
std::optional<ResolvedObservationCoefficients> validate_coefficients(
    const numeric::Frozen<ObservationCoefficients>& frozen, const ModelDimensions& dimensions) {
    const ObservationCoefficients& set = *frozen;
    // C alone sets r, and the other parts must follow it. The column count q of F is free here;
    // resolve_channel compares it between samples.
    const std::uint64_t r = set.C.rows;
    if (set.C.cols != dimensions.n || set.Du.rows != r || set.Du.cols != dimensions.m || set.Dw.rows != r ||
        set.Dw.cols != dimensions.p || set.F.rows != r || set.offset.size() != r) {
        return std::nullopt;
    }
    auto C = numeric::make_dense_matrix(part(frozen, set.C));
    if (C.index() != 0) {
        return std::nullopt;
    }
    auto Du = numeric::make_dense_matrix(part(frozen, set.Du));
    if (Du.index() != 0) {
        return std::nullopt;
    }
    auto Dw = numeric::make_dense_matrix(part(frozen, set.Dw));
    if (Dw.index() != 0) {
        return std::nullopt;
    }
    auto F = numeric::make_dense_matrix(part(frozen, set.F));
    if (F.index() != 0) {
        return std::nullopt;
    }
    auto offset = numeric::make_vector(part(frozen, set.offset));
    if (offset.index() != 0) {
        return std::nullopt;
    }
    return ResolvedObservationCoefficients{std::get<0>(std::move(C)), std::get<0>(std::move(Du)),
                                           std::get<0>(std::move(Dw)), std::get<0>(std::move(F)),
                                           std::get<0>(std::move(offset))};
}

// Every Du and Dw entry equals 0.0 (-0.0 counts as zero, NaN does not).
bool feedthrough_is_zero(const ObservationCoefficients& set) noexcept {
    for (double value : set.Du.values) {
        // Written as a negated equality so that NaN, which equals nothing, counts as non-zero.
        if (!(value == 0.0)) {
            return false;
        }
    }
    for (double value : set.Dw.values) {
        if (!(value == 0.0)) {
            return false;
        }
    }
    return true;
}

// With `count` state times, state stages are 0..count-1 and transitions 0..count-2.
bool is_state_stage(std::uint64_t stage, std::uint64_t count) noexcept { return stage < count; }
// The count > 0 test keeps count - 1 from wrapping to a huge value when there are no times. Three
// times give transitions 0 and 1; a single time gives none.
bool is_transition(std::uint64_t stage, std::uint64_t count) noexcept { return count > 0 && stage < count - 1; }

bool on_grid(const EventPosition& position, std::uint64_t count) noexcept {
    switch (position.phase) {
        case EventPhase::state_time:
            return is_state_stage(position.stage, count);
        case EventPhase::transition_end:
            return is_transition(position.stage, count);
    }
    // Reached when the phase holds a value outside the two enumerators; such a position counts as
    // off the grid.
    return false;
}

// All positions must pass before time_of or state_times is indexed. With no state times every
// sample fails here.
bool sample_on_grid(const ObservationSample& sample, std::uint64_t count) noexcept {
    return is_state_stage(sample.state_stage, count) && on_grid(sample.measurement, count) &&
           on_grid(sample.availability, count) &&
           (!sample.input_stage.has_value() || is_transition(*sample.input_stage, count));
}

// Compares grid positions, not times, because the end of transition 1 and state time 2 are the
// same instant but ordered positions. precedes is strict, so a measurement may coincide with the
// release, and availability with the measurement.
bool sample_is_causal(const ObservationSample& sample) noexcept {
    // State 0 exists from the start; a later state is released when the transition leading to it
    // ends. For state_stage 2 the release is the end of transition 1, so measuring at state time 1
    // is refused, while the end of transition 1 or state time 2 is accepted. The test for 0 also
    // keeps the subtraction from wrapping.
    const EventPosition release = sample.state_stage == 0
                                      ? EventPosition{0, EventPhase::state_time}
                                      : EventPosition{sample.state_stage - 1, EventPhase::transition_end};
    if (precedes(sample.measurement, release) || precedes(sample.availability, sample.measurement)) {
        return false;
    }
    // A sample that feeds through an input may not be measured before that input's transition
    // ends. With input_stage 2, state time 2 is too early, while the end of transition 2 or state
    // time 3 is accepted.
    if (sample.input_stage.has_value() &&
        precedes(sample.measurement, EventPosition{*sample.input_stage, EventPhase::transition_end})) {
        return false;
    }
    return true;
}

// Requires the position to be on the grid.
double time_of(const EventPosition& position, std::span<const double> state_times) noexcept {
    // The end of transition 1 and state time 2 both read state_times[2]. The + 1 stays in range
    // because on_grid limits transitions to count - 2.
    return position.phase == EventPhase::state_time ? state_times[position.stage] : state_times[position.stage + 1];
}

}  // namespace

Result<ResolvedChannel> resolve_channel(const ObservationChannel& channel, ModelDimensions dimensions,
                                        std::span<const double> state_times) {
    // Works on a frozen copy, so the resolved channel does not depend on the caller's record
    // staying alive.
    return resolve_channel(numeric::Frozen<ObservationChannel>::copy_of(channel), dimensions, state_times);
}

Result<ResolvedChannel> resolve_channel(const numeric::Frozen<ObservationChannel>& frozen, ModelDimensions dimensions,
                                        std::span<const double> state_times) {
    const ObservationChannel& channel = *frozen;
    const std::uint64_t sample_count = channel.schedule.size();
    const std::uint64_t time_count = state_times.size();

    ResolvedChannel resolved;
    const ObservationCoefficients* shared = std::get_if<ObservationCoefficients>(&channel.coefficients);
    const std::vector<ObservationCoefficients>* per_sample =
        std::get_if<std::vector<ObservationCoefficients>>(&channel.coefficients);

    if (shared != nullptr) {
        auto set = validate_coefficients(part(frozen, *shared), dimensions);
        if (!set) {
            return invalid_coefficients();
        }
        resolved.coefficients = std::move(*set);
    } else {
        // Must hold before the schedule loop, which indexes the sets by sample number.
        if (per_sample->size() != sample_count) {
            return count_mismatch();
        }
        std::vector<ResolvedObservationCoefficients> sets;
        sets.reserve(per_sample->size());
        for (const ObservationCoefficients& authored : *per_sample) {
            auto set = validate_coefficients(part(frozen, authored), dimensions);
            if (!set) {
                return invalid_coefficients();
            }
            sets.push_back(std::move(*set));
        }
        // front() needs at least one set; an empty list is valid when the schedule is empty too.
        if (!per_sample->empty()) {
            // The first set fixes r and q for the channel. Comparing C's rows is enough for r,
            // since validate_coefficients has already tied Du, Dw, F and offset to it.
            const std::uint64_t r = per_sample->front().C.rows;
            const std::uint64_t q = per_sample->front().F.cols;
            for (const ObservationCoefficients& authored : *per_sample) {
                if (authored.C.rows != r || authored.F.cols != q) {
                    return changing_dimensions();
                }
            }
        }
        resolved.coefficients = std::move(sets);
    }

    // Stays empty if every sample declares an input stage, so non-zero Du or Dw in a shared set is
    // then accepted without a scan.
    std::optional<bool> shared_feedthrough_zero;  // decided once, at the first sample that needs it
    resolved.samples.reserve(channel.schedule.size());
    for (std::uint64_t s = 0; s < sample_count; ++s) {
        const ObservationSample& sample = channel.schedule[s];
        if (!sample_on_grid(sample, time_count)) {
            return off_grid();
        }
        if (!sample_is_causal(sample)) {
            return acausal();
        }
        // Without an input stage no u or w is named for Du and Dw to act on, so both must be zero.
        // With a shared non-zero set, a first sample that declares a stage passes and a second
        // that does not is refused.
        if (!sample.input_stage.has_value()) {
            bool zero = false;
            if (shared != nullptr) {
                if (!shared_feedthrough_zero.has_value()) {
                    shared_feedthrough_zero = feedthrough_is_zero(*shared);
                }
                zero = *shared_feedthrough_zero;
            } else {
                zero = feedthrough_is_zero((*per_sample)[s]);
            }
            if (!zero) {
                return undeclared_feedthrough();
            }
        }
        // Keeps the authored positions beside the times, since two different positions can have
        // the same time. The three lookups rely on the grid check at the top of the loop.
        resolved.samples.push_back(ResolvedSample{sample.state_stage, sample.measurement, sample.availability,
                                                  sample.input_stage, state_times[sample.state_stage],
                                                  time_of(sample.measurement, state_times),
                                                  time_of(sample.availability, state_times)});
    }
    return resolved;
}

}  // namespace zkt::model
