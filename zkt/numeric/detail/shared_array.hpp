#pragma once

#include <zkt/numeric/frozen.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace zkt::numeric::detail {

// The immutable run of numbers a validated storage record holds: a buffer of its own, the list
// of a Frozen declaration shared with it, or a few values inside the record itself. Reads are
// the same every way.
template <class T>
class SharedArray {
public:
    SharedArray() = default;

    // A buffer of its own holding a copy of `values`; nothing is allocated when it is empty.
    static SharedArray copy_of(std::span<const T> values) {
        SharedArray out;
        if (values.empty()) return out;
        std::shared_ptr<T[]> buffer = std::make_shared_for_overwrite<T[]>(values.size());
        T* const first = buffer.get();
        std::copy(values.begin(), values.end(), first);
        out.first_ = std::shared_ptr<const T>(std::move(buffer), first);
        out.size_ = values.size();
        return out;
    }

    // The list's own buffer, kept alive by the Frozen value it lies in. An empty list holds
    // nothing, so it keeps nothing alive.
    static SharedArray share(const Frozen<std::vector<T>>& values) noexcept {
        SharedArray out;
        if (values->empty()) return out;
        out.first_ = std::shared_ptr<const T>(values.shared(), values->data());
        out.size_ = values->size();
        return out;
    }

    // Values kept inside the very record that holds this array (a small matrix's numbers in the
    // one allocation of its storage, see InlineValues): valid exactly as long as that record, so
    // such an array is read through its record and never copied out of it.
    static SharedArray within(const T* first, std::size_t size) noexcept {
        SharedArray out;
        if (size == 0) return out;
        out.first_ = std::shared_ptr<const T>(std::shared_ptr<const void>(), first);
        out.size_ = size;
        return out;
    }

    const T* data() const noexcept { return first_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T& operator[](std::size_t i) const noexcept { return first_.get()[i]; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size_; }
    std::span<const T> span() const noexcept { return {data(), size_}; }

    // Equal when the values are equal, wherever they are kept.
    friend bool operator==(const SharedArray& a, const SharedArray& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::shared_ptr<const T> first_;  // the first value; owns the buffer or the Frozen value, if any
    std::size_t size_ = 0;
};

}  // namespace zkt::numeric::detail
