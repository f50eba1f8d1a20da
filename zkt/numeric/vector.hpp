#pragma once

#include <zkt/numeric/result.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zkt::numeric {

// Non-owning description of a run of doubles.
struct VectorView {
    const double* data = nullptr;
    std::uint64_t count = 0;
};

namespace detail {
struct VectorStorage {
    std::vector<double> values;
};
}  // namespace detail

// Shared, immutable, finite vector. Copies share the storage.
class VectorHandle {
public:
    VectorHandle() = default;
    explicit VectorHandle(std::shared_ptr<const detail::VectorStorage> storage) noexcept
        : storage_(std::move(storage)) {}

    std::uint64_t size() const noexcept { return storage_->values.size(); }
    double at(std::uint64_t i) const noexcept { return storage_->values[i]; }
    std::span<const double> values() const noexcept { return storage_->values; }

    const std::shared_ptr<const detail::VectorStorage>& storage() const noexcept { return storage_; }
    explicit operator bool() const noexcept { return storage_ != nullptr; }

private:
    std::shared_ptr<const detail::VectorStorage> storage_;
};

Result<VectorHandle> make_vector(VectorView view);

inline VectorView view_of(std::span<const double> values) noexcept {
    return VectorView{values.data(), values.size()};
}

}  // namespace zkt::numeric
