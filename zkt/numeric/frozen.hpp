#pragma once

#include <memory>
#include <utility>

namespace zkt::numeric {

// Shared ownership of a value that can never change again: it is made here, as a copy or by
// taking over a value's contents, and only const access to it is ever handed out. A factory
// given a Frozen declaration may therefore keep the declaration's numbers instead of copying
// them. part() reaches a piece of the value (a member, an element of a list it holds) that
// keeps the whole value alive.
template <class T>
class Frozen {
public:
    // A new immutable copy of `value`.
    static Frozen copy_of(const T& value) { return Frozen(std::make_shared<const T>(value)); }
    // Takes over `value`'s contents: its lists move (their buffers stay where they are).
    static Frozen adopt(T&& value) { return Frozen(std::make_shared<const T>(std::move(value))); }

    // `piece` must lie within this value (a member, or an element of a list it holds).
    template <class Part>
    Frozen<Part> part(const Part& piece) const noexcept {
        return Frozen<Part>(std::shared_ptr<const Part>(value_, &piece));
    }

    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_.get(); }
    // Shared ownership of the value, sharing this one's reference count.
    const std::shared_ptr<const T>& shared() const noexcept { return value_; }

private:
    template <class>
    friend class Frozen;

    explicit Frozen(std::shared_ptr<const T> value) noexcept : value_(std::move(value)) {}

    std::shared_ptr<const T> value_;
};

}  // namespace zkt::numeric
