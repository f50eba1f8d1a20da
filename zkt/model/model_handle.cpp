/*
 * Turns an authored SystemModel and its state times into the immutable storage behind a
 * ModelHandle. Checks run in a fixed order, time domain, times, dynamics, then observation
 * channels, and the first failure is returned. Results are gathered in a local SystemFields, so a
 * failed call publishes nothing. The dynamics are checked here, while each channel goes through
 * resolve_channel with the same dimensions and times.
 */
#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/detail/frozen_access.hpp>

#include <cmath>
#include <optional>
#include <utility>

namespace zkt::model {

using numeric::detail::part;
namespace detail {

// Used by ModelHandle::stage when find_stage returns null. With a single state time T is 0, so
// even stage 0 ends here.
Diagnostic stage_out_of_range() {
    return invalid_argument("model.stage", "Expected a transition stage in [0,T)");
}

}  // namespace detail

namespace {

constexpr const char* dynamics_field = "model.dynamics.coefficients";

// One diagnostic for every dynamics failure, wrong shape or refused numbers alike; it does not say
// which stage or matrix failed.
Diagnostic invalid_dynamics() {
    return invalid_argument(dynamics_field, "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage");
}

// Shape test, then the numeric factories; the caller reports any failure as its own diagnostic.
std::optional<StageDynamics> validate_dynamics(const numeric::Frozen<DynamicsCoefficients>& frozen, std::uint64_t n,
                                               std::uint64_t m, std::uint64_t p) {
    const DynamicsCoefficients& set = *frozen;
    // A, B, E and offset must all have n rows or entries. With n=2, m=1, p=0 this means A 2x2, B
    // 2x1, E 2x0 and two offsets.
    if (set.A.rows != n || set.A.cols != n || set.B.rows != n || set.B.cols != m || set.E.rows != n ||
        set.E.cols != p || set.offset.size() != n) {
        return std::nullopt;
    }
    auto A = numeric::make_dense_matrix(part(frozen, set.A));
    if (A.index() != 0) {
        return std::nullopt;
    }
    auto B = numeric::make_dense_matrix(part(frozen, set.B));
    if (B.index() != 0) {
        return std::nullopt;
    }
    auto E = numeric::make_dense_matrix(part(frozen, set.E));
    if (E.index() != 0) {
        return std::nullopt;
    }
    auto offset = numeric::make_vector(part(frozen, set.offset));
    if (offset.index() != 0) {
        return std::nullopt;
    }
    return StageDynamics{std::get<0>(std::move(A)), std::get<0>(std::move(B)), std::get<0>(std::move(E)),
                         std::get<0>(std::move(offset))};
}

// Accepts an empty list, so the caller has to test for that separately. {0, 1, 1} fails at i=2,
// because equal neighbours are not increasing.
bool times_are_valid(std::span<const double> times) noexcept {
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) {
            return false;
        }
        if (i > 0 && !(times[i] > times[i - 1])) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<ModelHandle> resolve_model(const SystemModel& model, std::span<const double> state_times) {
    std::vector<double> times(state_times.begin(), state_times.end());
    // Copies both inputs first, so the resolved model does not depend on the caller keeping its
    // model or times alive.
    return resolve_model(numeric::Frozen<SystemModel>::copy_of(model),
                         numeric::detail::adopt(std::move(times)));
}

Result<ModelHandle> resolve_model(const numeric::Frozen<SystemModel>& frozen,
                                  const numeric::Frozen<std::vector<double>>& times) {
    const SystemModel& model = *frozen;
    const std::span<const double> state_times(*times);
    if (model.time_domain != TimeDomain::discrete) {
        return unsupported("model.time_domain",
                           "Only supplied discrete-time transitions are supported; no discretization is performed");
    }
    if (state_times.empty()) {
        return invalid_argument("model.times", "Expected at least one finite state time");
    }
    if (!times_are_valid(state_times)) {
        return invalid_argument("model.times", "State times must be finite and strictly increasing");
    }
    // Cannot wrap below zero, because an empty list was refused above. Three times give a horizon
    // of 2, so stages 0 and 1.
    const std::uint64_t horizon = state_times.size() - 1;
    const std::uint64_t n = model.state_dimension;
    const std::uint64_t m = model.control_dimension;
    const std::uint64_t p = model.external_dimension;

    detail::SystemFields storage;
    storage.n = n;
    storage.m = m;
    storage.p = p;

    if (const auto* shared = std::get_if<DynamicsCoefficients>(&model.dynamics.coefficients)) {
        auto stage = validate_dynamics(part(frozen, *shared), n, m, p);
        if (!stage) {
            return invalid_dynamics();
        }
        storage.dynamics = std::move(*stage);
    } else {
        // The variant has two alternatives and the first was ruled out above, so this pointer is
        // not null.
        const auto& per_stage = *std::get_if<std::vector<DynamicsCoefficients>>(&model.dynamics.coefficients);
        // ModelHandle::find_stage checks k only against the horizon before indexing this list, so
        // the sizes must be equal. A horizon of 0 needs an empty list.
        if (per_stage.size() != horizon) {
            return invalid_argument(dynamics_field, "Indexed coefficient count must match its stages or samples");
        }
        std::vector<StageDynamics> stages;
        stages.reserve(per_stage.size());
        for (const DynamicsCoefficients& authored : per_stage) {
            auto stage = validate_dynamics(part(frozen, authored), n, m, p);
            if (!stage) {
                return invalid_dynamics();
            }
            stages.push_back(std::move(*stage));
        }
        storage.dynamics = std::move(stages);
    }

    const ModelDimensions dimensions{n, m, p};
    storage.observation.reserve(model.observation.size());
    for (const ObservationChannel& channel : model.observation) {
        auto resolved = resolve_channel(part(frozen, channel), dimensions, state_times);
        if (resolved.index() != 0) {
            // Passes on the channel's own diagnostic, unlike the dynamics, whose failures are
            // folded into one.
            return std::get<1>(std::move(resolved));
        }
        // Appending in loop order keeps resolved channels at the same index as the authored ones.
        storage.observation.push_back(std::get<0>(std::move(resolved)));
    }

    // Shares the frozen list instead of copying the times again; it is set only once every check
    // has passed.
    storage.state_times = numeric::detail::SharedArray<double>::share(times);
    // Only this function can make the key, and both the storage and the handle ask for it, so a
    // handle with storage implies that the checks above ran.
    const detail::SystemKey key{};
    return ModelHandle(std::make_shared<const detail::SystemStorage>(std::move(storage), key), key);
}

}  // namespace zkt::model
