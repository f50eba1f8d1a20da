#pragma once

// Observation channels: authored records, their resolved form, and resolve_channel.

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/vector.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace zkt::model {

// The three model sizes: n states, m controls, p external inputs.
struct ModelDimensions {
    std::uint64_t n = 0;
    std::uint64_t m = 0;
    std::uint64_t p = 0;

    friend bool operator==(const ModelDimensions&, const ModelDimensions&) = default;
};

// Which instant of a stage an event happens at.
enum class EventPhase : std::int32_t {
    state_time = 0,      // the state time t_stage
    transition_end = 1,  // the end of transition `stage`, at time t_(stage+1)
};

// A position on the time grid. Ordered by stage, then state_time before transition_end.
struct EventPosition {
    std::uint64_t stage = 0;
    EventPhase phase = EventPhase::state_time;

    friend bool operator==(const EventPosition&, const EventPosition&) = default;
};

// True when a lies strictly before b in grid order. Phases are compared by their stored value.
constexpr bool precedes(const EventPosition& a, const EventPosition& b) noexcept {
    if (a.stage != b.stage) {
        return a.stage < b.stage;
    }
    return static_cast<std::int32_t>(a.phase) < static_cast<std::int32_t>(b.phase);
}

// Authored coefficients of one sample: y = C x + Du u + Dw w + F v + offset.
struct ObservationCoefficients {
    numeric::DenseMatrixDeclaration C;   // r x n (its row count defines r)
    numeric::DenseMatrixDeclaration Du;  // r x m
    numeric::DenseMatrixDeclaration Dw;  // r x p
    numeric::DenseMatrixDeclaration F;   // r x q (its column count defines q)
    std::vector<double> offset;          // r entries
};

// Authored schedule entry.
struct ObservationSample {
    std::uint64_t state_stage = 0;             // observed state x(state_stage), in 0..T
    EventPosition measurement;                 // when the measurement is taken
    EventPosition availability;                // when its value becomes available
    std::optional<std::uint64_t> input_stage;  // transition whose u and w feed through, if any
};

// Authored channel. coefficients: alternative 0 one set shared by every sample,
// alternative 1 one set per schedule entry.
struct ObservationChannel {
    std::variant<ObservationCoefficients, std::vector<ObservationCoefficients>> coefficients;
    std::vector<ObservationSample> schedule;
};

// Validated coefficients of one sample; handles share the numbers.
struct ResolvedObservationCoefficients {
    numeric::MatrixHandle C;
    numeric::MatrixHandle Du;
    numeric::MatrixHandle Dw;
    numeric::MatrixHandle F;
    numeric::VectorHandle offset;
};

// A schedule entry as authored plus the three times it refers to.
struct ResolvedSample {
    std::uint64_t state_stage = 0;
    EventPosition measurement;
    EventPosition availability;
    std::optional<std::uint64_t> input_stage;
    double state_time = 0.0;         // t_(state_stage)
    double measurement_time = 0.0;   // time of `measurement`
    double availability_time = 0.0;  // time of `availability`
};

// A validated channel; coefficients keep the authored choice (one set or one per sample).
struct ResolvedChannel {
    std::variant<ResolvedObservationCoefficients, std::vector<ResolvedObservationCoefficients>> coefficients;
    std::vector<ResolvedSample> samples;
};

// Validates one channel against the model sizes and the T+1 state times.
// Returns the first failure in check order; never throws for bad input.
Result<ResolvedChannel> resolve_channel(const ObservationChannel& channel, ModelDimensions dimensions,
                                        std::span<const double> state_times);

}  // namespace zkt::model
