#pragma once

// The resolved, immutable system model and the handle every consumer reads it through.

#include <zkt/model/observation.hpp>
#include <zkt/model/system_model.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/detail/sealed.hpp>
#include <zkt/numeric/detail/shared_array.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/vector.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace zkt::model {

// Validated coefficients of one transition stage. Copying shares the four handles.
struct StageDynamics {
    numeric::MatrixHandle A;       // n x n
    numeric::MatrixHandle B;       // n x m
    numeric::MatrixHandle E;       // n x p
    numeric::VectorHandle offset;  // n entries
};

class ModelHandle;
// The factory that makes model storage (described below, with the handle).
Result<ModelHandle> resolve_model(const numeric::Frozen<SystemModel>& model,
                                  const numeric::Frozen<std::vector<double>>& state_times);

namespace detail {

// Proof that a model has passed resolve_model's checks: only it can make one, so no one else
// can make model storage or wrap it in a ModelHandle.
class SystemKey {
    SystemKey() = default;
    friend Result<ModelHandle> model::resolve_model(const numeric::Frozen<SystemModel>& model,
                                                    const numeric::Frozen<std::vector<double>>& state_times);
};

// What a resolved model holds.
struct SystemFields {
    std::uint64_t n = 0;
    std::uint64_t m = 0;
    std::uint64_t p = 0;
    numeric::detail::SharedArray<double> state_times;  // the T+1 validated times
    // Alternative 0: one set for every stage; alternative 1: T sets, entry k for stage k.
    std::variant<StageDynamics, std::vector<StageDynamics>> dynamics;
    std::vector<ResolvedChannel> observation;  // one per authored channel, same order
};

// Resolved model: built once by resolve_model, never changed or copied.
struct SystemStorage final : numeric::detail::Sealed<SystemFields, SystemKey> {
    using Sealed::Sealed;
};

// The diagnostic for a stage index outside [0, T).
Diagnostic stage_out_of_range();

}  // namespace detail

// Shared ownership of a resolved model. Copies share the storage; every read below is
// constant, never allocates, and requires a non-null handle (one made by resolve_model).
// state_times() gives the T+1 validated times, observation() the resolved channels in
// declaration order.
class ModelHandle {
public:
    // A default-made handle holds nothing; resolve_model makes the others.
    ModelHandle() = default;
    ModelHandle(std::shared_ptr<const detail::SystemStorage> storage, detail::SystemKey) noexcept
        : storage_(std::move(storage)) {}

    // (n, m, p): states, controls, external inputs.
    ModelDimensions dimensions() const noexcept { return ModelDimensions{storage_->n, storage_->m, storage_->p}; }

    // T: the number of state times minus one.
    std::uint64_t horizon() const noexcept { return storage_->state_times.size() - 1; }

    // The coefficients of transition k, or invalid_argument "model.stage" "Expected a transition
    // stage in [0,T)" when k >= T (so T = 0 has no stage); throws only std::bad_alloc.
    // The result shares the four handles, so it stays valid however long it is kept, with or
    // without this handle.
    Result<StageDynamics> stage(std::uint64_t k) const {
        if (const StageDynamics* found = find_stage(k)) return *found;
        return detail::stage_out_of_range();
    }

    // The coefficients of transition k, or null when k >= T: no reference counts touched, for
    // loops over every stage. The pointer is valid while the model storage lives (hold this
    // handle); keep a stage beyond that through stage(k).
    const StageDynamics* find_stage(std::uint64_t k) const noexcept {
        if (k >= horizon()) {
            return nullptr;
        }
        if (const auto* shared = std::get_if<StageDynamics>(&storage_->dynamics)) {
            return shared;
        }
        return &(*std::get_if<std::vector<StageDynamics>>(&storage_->dynamics))[k];
    }

    // True when one set of coefficients serves every stage.
    bool time_invariant() const noexcept { return storage_->dynamics.index() == 0; }

    std::span<const double> state_times() const noexcept { return storage_->state_times.span(); }
    std::span<const ResolvedChannel> observation() const noexcept { return storage_->observation; }

    // The whole resolved record, and whether the handle holds one.
    const detail::SystemStorage& operator*() const noexcept { return *storage_; }
    const detail::SystemStorage* operator->() const noexcept { return storage_.get(); }
    const std::shared_ptr<const detail::SystemStorage>& storage() const noexcept { return storage_; }
    explicit operator bool() const noexcept { return storage_ != nullptr; }

private:
    std::shared_ptr<const detail::SystemStorage> storage_;
};

// Validates the model against the state times and publishes its immutable storage.
// Returns the first failure in check order; never throws for bad input. The storage keeps
// copies of the model's numbers and the times, or, given Frozen ones, their own lists.
Result<ModelHandle> resolve_model(const SystemModel& model, std::span<const double> state_times);
Result<ModelHandle> resolve_model(const numeric::Frozen<SystemModel>& model,
                                  const numeric::Frozen<std::vector<double>>& state_times);

}  // namespace zkt::model
