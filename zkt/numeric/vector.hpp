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

class VectorHandle;
Result<VectorHandle> make_vector(VectorView view);

namespace detail {

struct VectorStorage {
    std::vector<double> values;
};

// Proof that vector storage has passed make_vector's checks: only make_vector can make one, so
// no one else can wrap storage in a VectorHandle.
class VectorKey {
    VectorKey() = default;
    friend Result<VectorHandle> numeric::make_vector(VectorView view);
};

}  // namespace detail

// Shared, immutable, finite vector, made only by make_vector (a default-made handle holds
// nothing). Copies share the storage.
// make_vector copies the values; a nonfinite one fails with invalid_argument "numeric.values".
// It throws only std::bad_alloc.
class VectorHandle {
public:
    VectorHandle() = default;
    VectorHandle(std::shared_ptr<const detail::VectorStorage> storage, detail::VectorKey) noexcept
        : storage_(std::move(storage)) {}

    // Reads require a handle made by make_vector; at(i) requires i < size() (not checked).
    std::uint64_t size() const noexcept { return storage_->values.size(); }
    double at(std::uint64_t i) const noexcept { return storage_->values[i]; }
    std::span<const double> values() const noexcept { return storage_->values; }

    const std::shared_ptr<const detail::VectorStorage>& storage() const noexcept { return storage_; }
    explicit operator bool() const noexcept { return storage_ != nullptr; }

private:
    std::shared_ptr<const detail::VectorStorage> storage_;
};

// A view of a run of doubles, for make_vector.
inline VectorView view_of(std::span<const double> values) noexcept {
    return VectorView{values.data(), values.size()};
}

}  // namespace zkt::numeric
