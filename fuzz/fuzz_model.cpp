// resolve_model with observation channels, against a reference model of the documented order,
// and the reads of a resolved model: stages, horizon, times and resolved samples.

#include "fuzz_check.hpp"
#include "fuzz_decode.hpp"
#include "fuzz_input.hpp"

#include <zkt/model/model.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace zkt;
using namespace zkt::fuzz;
using model::EventPhase;
using model::EventPosition;

// Decodes state times and a system model sized to them, resolves the model with the library and
// requires the verdict of a local reference: either the same first diagnostic or a handle whose
// contents match what was authored. The constants here are the findings the reference can return.
// expected_model tests the time domain, times and dynamics, then hands each channel to
// expected_channel; the order of these tests decides which fault is reported. Accepted models go
// to check_resolved. With valid times, channels are then resolved singly too, which exposes faults
// that an earlier one hides in the whole model. T is the number of transitions, one less than the
// number of state times.
const Diagnostic time_domain = unsupported(
    "model.time_domain", "Only supplied discrete-time transitions are supported; no discretization is performed");
const Diagnostic no_times = invalid_argument("model.times", "Expected at least one finite state time");
const Diagnostic bad_times = invalid_argument("model.times", "State times must be finite and strictly increasing");
const Diagnostic dynamics_count =
    invalid_argument("model.dynamics.coefficients", "Indexed coefficient count must match its stages or samples");
const Diagnostic dynamics_set = invalid_argument(
    "model.dynamics.coefficients", "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage");
// The text is that of dynamics_count; only the field tells which list has the wrong length.
const Diagnostic channel_count =
    invalid_argument("model.observation.coefficients", "Indexed coefficient count must match its stages or samples");
const Diagnostic channel_set =
    invalid_argument("model.observation.coefficients",
                     "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage");
const Diagnostic channel_constant = invalid_argument("model.observation.coefficients",
                                                     "Channel output and error dimensions must be constant across samples");
const Diagnostic schedule =
    invalid_argument("model.observation.schedule", "State/input stages or event phases are outside this grid");
const Diagnostic causality = invalid_argument(
    "model.observation.causality", "Measurement must follow source release and availability must follow measurement");
// Shares its field with the count, set and constancy findings of a channel, so the message is what
// tells them apart.
const Diagnostic feedthrough =
    invalid_argument("model.observation.coefficients", "Feedthrough without a declared input stage must be zero");
const Diagnostic stage_range = invalid_argument("model.stage", "Expected a transition stage in [0,T)");

using Expected = std::optional<Diagnostic>;

// The shape is held against the caller's dimensions first, since make_dense_matrix can judge a
// declaration only by itself. A consistent 2 by 2 matrix still fails where 2 by 3 is needed.
bool dense_ok(const numeric::DenseMatrixDeclaration& d, std::uint64_t rows, std::uint64_t cols) {
    return d.rows == rows && d.cols == cols && numeric::make_dense_matrix(d).index() == 0;
}
// The length is tested before the values. An empty vector passes when count is 0.
bool values_ok(const std::vector<double>& v, std::uint64_t count) {
    if (v.size() != count) return false;
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The four parts collapse into one verdict, so it does not matter to the caller which of them is
// wrong: the diagnostic is the same.
bool dynamics_set_ok(const model::DynamicsCoefficients& c, std::uint64_t n, std::uint64_t m, std::uint64_t p) {
    return dense_ok(c.A, n, n) && dense_ok(c.B, n, m) && dense_ok(c.E, n, p) && values_ok(c.offset, n);
}

// The channel sets its own output dimension through the rows of C, and the other parts must follow
// it. F is compared with its own column count, so its width is free here; with 2 rows in C, F may
// be 2 by anything its storage supports.
bool observation_set_ok(const model::ObservationCoefficients& c, const model::ModelDimensions& d) {
    const std::uint64_t r = c.C.rows;
    return dense_ok(c.C, r, d.n) && dense_ok(c.Du, r, d.m) && dense_ok(c.Dw, r, d.p) &&
           dense_ok(c.F, r, c.F.cols) && values_ok(c.offset, r);
}

// Compares by value, so -0.0 counts as zero.
bool feedthrough_zero(const model::ObservationCoefficients& c) {
    for (double x : c.Du.values)
        if (x != 0.0) return false;
    for (double x : c.Dw.values)
        if (x != 0.0) return false;
    return true;
}

// There are T + 1 state times but only T transitions. With T = 3, state_time allows stages 0 to 3
// and transition_end 0 to 2. A phase that is neither of the two is refused at any stage.
bool on_grid(const EventPosition& e, std::uint64_t T) {
    if (e.phase == EventPhase::state_time) return e.stage <= T;
    if (e.phase == EventPhase::transition_end) return e.stage < T;
    return false;
}

// Orders by stage, then by the numeric value of the phase. It is strict: equal positions are not
// before one another, which lets an event coincide with the one it must follow. The end of
// transition 1 ranks before state time 2, although time_of gives both the same time.
bool before(const EventPosition& a, const EventPosition& b) {
    if (a.stage != b.stage) return a.stage < b.stage;
    return static_cast<std::int32_t>(a.phase) < static_cast<std::int32_t>(b.phase);
}

// Coefficients are judged completely before the schedule, so a malformed matrix outranks an
// impossible sample.
Expected expected_channel(const model::ObservationChannel& c, const model::ModelDimensions& d, std::uint64_t T) {
    const std::size_t S = c.schedule.size();
    const model::ObservationCoefficients* shared = std::get_if<model::ObservationCoefficients>(&c.coefficients);
    const auto* list = std::get_if<std::vector<model::ObservationCoefficients>>(&c.coefficients);
    if (shared) {
        if (!observation_set_ok(*shared, d)) return channel_set;
    } else {
        // A list needs one set per sample of the schedule, not one per transition as in the
        // dynamics.
        if (list->size() != S) return channel_count;
        for (const auto& set : *list)
            if (!observation_set_ok(set, d)) return channel_set;
        // A separate pass, so an invalid last set outranks a dimension change at the second one.
        // On an empty list the body does not run and front() is not called.
        for (const auto& set : *list)
            if (set.C.rows != list->front().C.rows || set.F.cols != list->front().F.cols) return channel_constant;
    }
    // Each sample passes all its tests before the next is looked at: a feedthrough fault in sample
    // 0 is reported ahead of a schedule fault in sample 1.
    for (std::size_t s = 0; s < S; ++s) {
        const model::ObservationSample& sample = c.schedule[s];
        // These range tests must precede the causality test, which assumes positions on the grid.
        // With T = 0 no input stage is acceptable.
        if (sample.state_stage > T || !on_grid(sample.measurement, T) || !on_grid(sample.availability, T) ||
            (sample.input_stage && *sample.input_stage >= T))
            return schedule;
        // A state becomes available at the end of the transition that produces it: state stage 3
        // is released at the end of transition 2. Stage 0 has no such transition, and treating it
        // apart also keeps the unsigned subtraction from wrapping.
        const EventPosition release = sample.state_stage == 0
                                          ? EventPosition{0, EventPhase::state_time}
                                          : EventPosition{sample.state_stage - 1, EventPhase::transition_end};
        // A measurement that uses an input must wait for the end of that input's transition. With
        // input stage 2, a measurement at the end of transition 1 is too early, while one at the
        // end of transition 2 is accepted.
        if (before(sample.measurement, release) || before(sample.availability, sample.measurement) ||
            (sample.input_stage &&
             before(sample.measurement, EventPosition{*sample.input_stage, EventPhase::transition_end})))
            return causality;
        // A shared set is tested again for each sample, so one sample without an input stage is
        // enough to require zero Du and Dw. With an empty schedule the question does not arise.
        const model::ObservationCoefficients& set = shared ? *shared : (*list)[s];
        if (!sample.input_stage && !feedthrough_zero(set)) return feedthrough;
    }
    return std::nullopt;
}

// Equal neighbours fail, as the order must be strict. An empty span passes, which is why callers
// test for emptiness themselves.
bool times_valid(std::span<const double> times) {
    for (std::size_t k = 0; k < times.size(); ++k)
        if (!std::isfinite(times[k]) || (k > 0 && !(times[k] > times[k - 1]))) return false;
    return true;
}

Expected expected_model(const SystemModel& model, std::span<const double> times) {
    if (model.time_domain != model::TimeDomain::discrete) return time_domain;
    if (times.empty()) return no_times;
    if (!times_valid(times)) return bad_times;
    // The emptiness test above keeps this from wrapping around.
    const std::uint64_t T = times.size() - 1;
    const std::uint64_t n = model.state_dimension, m = model.control_dimension, p = model.external_dimension;
    if (const auto* one = std::get_if<model::DynamicsCoefficients>(&model.dynamics.coefficients)) {
        if (!dynamics_set_ok(*one, n, m, p)) return dynamics_set;
    } else {
        const auto& list = std::get<1>(model.dynamics.coefficients);
        // Four state times need three sets. A single state time needs an empty list.
        if (list.size() != T) return dynamics_count;
        for (const auto& set : list)
            if (!dynamics_set_ok(set, n, m, p)) return dynamics_set;
    }
    // Channels are taken in authored order and the first one with a fault speaks for the model.
    for (const auto& channel : model.observation)
        if (auto d = expected_channel(channel, model::ModelDimensions{n, m, p}, T)) return d;
    return std::nullopt;
}

// The handle and the shape are required before any element is read. Authored values are row by
// row: element (1, 2) of a 2 by 3 matrix is values[5].
void require_matrix_equals(const numeric::MatrixHandle& h, const numeric::DenseMatrixDeclaration& d) {
    ZKT_FUZZ_REQUIRE(h && h.rows() == d.rows && h.cols() == d.cols);
    for (std::uint64_t i = 0; i < d.rows; ++i)
        for (std::uint64_t j = 0; j < d.cols; ++j) ZKT_FUZZ_REQUIRE(same_bits(h.at(i, j), d.values[i * d.cols + j]));
}

void require_vector_equals(const numeric::VectorHandle& h, const std::vector<double>& v) {
    ZKT_FUZZ_REQUIRE(h && h.size() == v.size());
    for (std::size_t i = 0; i < v.size(); ++i) ZKT_FUZZ_REQUIRE(same_bits(h.at(i), v[i]));
}

// The end of transition k is state time k + 1. Valid only for positions that passed on_grid, where
// k is below T and the index stays within times.
double time_of(const EventPosition& e, std::span<const double> times) {
    return e.phase == EventPhase::state_time ? times[e.stage] : times[e.stage + 1];
}

// Call only for a model the reference accepted: the indexing into times and the coefficient lists
// relies on the lengths and stages checked there.
void check_resolved(const model::ModelHandle& h, const SystemModel& model, std::span<const double> times) {
    ZKT_FUZZ_REQUIRE(h);
    const std::uint64_t T = times.size() - 1;
    ZKT_FUZZ_REQUIRE((h.dimensions() == model::ModelDimensions{model.state_dimension, model.control_dimension,
                                                               model.external_dimension}));
    ZKT_FUZZ_REQUIRE(h.horizon() == T);
    ZKT_FUZZ_REQUIRE(std::equal(h.state_times().begin(), h.state_times().end(), times.begin(), times.end()));
    ZKT_FUZZ_REQUIRE(h.time_invariant() == (model.dynamics.coefficients.index() == 0));
    for (std::uint64_t k = 0; k < T; ++k) {
        const auto stage = h.stage(k);
        ZKT_FUZZ_REQUIRE(stage.index() == 0);
        const model::StageDynamics& s = std::get<0>(stage);
        const model::DynamicsCoefficients& authored =
            h.time_invariant() ? std::get<0>(model.dynamics.coefficients) : std::get<1>(model.dynamics.coefficients)[k];
        require_matrix_equals(s.A, authored.A);
        require_matrix_equals(s.B, authored.B);
        require_matrix_equals(s.E, authored.E);
        require_vector_equals(s.offset, authored.offset);
        ZKT_FUZZ_REQUIRE(h.find_stage(k) != nullptr);
        // One shared set must also be stored once: all stages give the same address, not equal
        // copies.
        if (h.time_invariant() && k > 0) ZKT_FUZZ_REQUIRE(h.find_stage(k) == h.find_stage(0));
    }
    // The first stage past the end, the one after it, and the largest value, where adding 1 would
    // wrap to 0. With T = 0 even stage 0 is outside.
    for (std::uint64_t k : {T, T + 1, ~std::uint64_t{0}}) {
        const auto outside = h.stage(k);
        ZKT_FUZZ_REQUIRE(outside.index() == 1);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(outside), stage_range);
        ZKT_FUZZ_REQUIRE(h.find_stage(k) == nullptr);
    }
    ZKT_FUZZ_REQUIRE(h.observation().size() == model.observation.size());
    for (std::size_t c = 0; c < model.observation.size(); ++c) {
        const model::ResolvedChannel& resolved = h.observation()[c];
        const model::ObservationChannel& authored = model.observation[c];
        // Matching alternatives are required first, since the std::get calls below use the index
        // of one variant to read the other.
        ZKT_FUZZ_REQUIRE(resolved.coefficients.index() == authored.coefficients.index());
        ZKT_FUZZ_REQUIRE(resolved.samples.size() == authored.schedule.size());
        for (std::size_t s = 0; s < authored.schedule.size(); ++s) {
            const model::ResolvedSample& r = resolved.samples[s];
            const model::ObservationSample& a = authored.schedule[s];
            ZKT_FUZZ_REQUIRE(r.state_stage == a.state_stage && r.measurement == a.measurement &&
                             r.availability == a.availability && r.input_stage == a.input_stage);
            ZKT_FUZZ_REQUIRE(same_bits(r.state_time, times[a.state_stage]));
            ZKT_FUZZ_REQUIRE(same_bits(r.measurement_time, time_of(a.measurement, times)));
            ZKT_FUZZ_REQUIRE(same_bits(r.availability_time, time_of(a.availability, times)));
        }
        if (const auto* one = std::get_if<model::ResolvedObservationCoefficients>(&resolved.coefficients)) {
            const auto& a = std::get<0>(authored.coefficients);
            require_matrix_equals(one->C, a.C);
            require_matrix_equals(one->Du, a.Du);
            require_matrix_equals(one->Dw, a.Dw);
            require_matrix_equals(one->F, a.F);
            require_vector_equals(one->offset, a.offset);
        } else {
            ZKT_FUZZ_REQUIRE(std::get<1>(resolved.coefficients).size() == std::get<1>(authored.coefficients).size());
        }
    }
}

void fuzz_one(FuzzInput& in) {
    const std::vector<double> times = decode_state_times(in);
    // With no times, size() - 1 would wrap to a huge stage count, so the model is decoded for zero
    // transitions.
    const std::uint64_t T = times.empty() ? 0 : times.size() - 1;
    const SystemModel model = decode_system_model(in, T);

    const auto result = model::resolve_model(model, times);
    const Expected expected = expected_model(model, times);
    if (expected) {
        ZKT_FUZZ_REQUIRE(result.index() == 1);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(result), *expected);
    } else {
        if (result.index() == 1) print_diagnostic("unexpected", std::get<1>(result));
        ZKT_FUZZ_REQUIRE(result.index() == 0);
        check_resolved(std::get<0>(result), model, times);
    }
    // Channels resolved on their own agree with the model's verdict on them.
    if (!times.empty() && times_valid(times)) {
        const model::ModelDimensions d{model.state_dimension, model.control_dimension, model.external_dimension};
        // Runs even when the model was refused for its time domain or dynamics, so the channel
        // rules are exercised in those cases as well.
        for (const auto& channel : model.observation) {
            const auto resolved = model::resolve_channel(channel, d, times);
            const Expected e = expected_channel(channel, d, T);
            // Index 1 is the diagnostic and 0 the resolved channel, so this requires a refusal
            // exactly when the reference has a finding.
            ZKT_FUZZ_REQUIRE(resolved.index() == (e ? 1U : 0U));
            if (e) ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(resolved), *e);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_case([&] {
        FuzzInput in(data, size);
        fuzz_one(in);
    });
}
