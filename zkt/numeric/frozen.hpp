#pragma once

#include <zkt/numeric/detail/finite_runs.hpp>

#include <memory>
#include <span>
#include <utility>

namespace zkt::numeric {

template <class T>
class Frozen;

namespace detail {
// The library's own ways to make a Frozen value (detail/frozen_access.hpp).
struct FrozenAccess;
}  // namespace detail

// Shared ownership of a value that can never change again: only const access to it is ever
// handed out, and no one else holds a way to change it. A factory given a Frozen declaration
// may therefore keep the declaration's numbers instead of copying them. Outside the library a
// Frozen value is made only as a copy (copy_of); the library itself may also take over the
// contents of a value of its own, and reach a piece of a Frozen value (a member, an element of
// a list it holds) that keeps the whole value alive. A value the library froze as it copied
// it may also know which of its lists of doubles were tested finite on the way.
template <class T>
class Frozen {
public:
    // A new immutable copy of `value`. Throws only what copying T throws (std::bad_alloc).
    static Frozen copy_of(const T& value) { return Frozen(Made{}, std::make_shared<const T>(value), nullptr); }

    // True when `run`, a list of this value, is known to hold only finite values.
    bool known_finite(std::span<const double> run) const noexcept { return tested_ && tested_->holds(run); }

    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_.get(); }
    // Shared ownership of the value, sharing this one's reference count.
    const std::shared_ptr<const T>& shared() const noexcept { return value_; }

private:
    template <class>
    friend class Frozen;
    friend struct detail::FrozenAccess;

    // Takes over `value`'s contents: its lists move (their buffers stay where they are), so the
    // caller must hold no other way to reach them. `tested` names lists of `value` whose values
    // were all tested finite (sealed).
    static Frozen adopt(T&& value, std::shared_ptr<const detail::FiniteRuns> tested) {
        return Frozen(Made{}, std::make_shared<const T>(std::move(value)), std::move(tested));
    }

    // Shares `value`, which the caller holds as the library's own and which nothing may change
    // while this or any piece of it lives (sealed).
    static Frozen share(std::shared_ptr<const T> value, std::shared_ptr<const detail::FiniteRuns> tested) noexcept {
        return Frozen(Made{}, std::move(value), std::move(tested));
    }

    // `piece` must lie within this value (a member, or an element of a list it holds).
    template <class Part>
    Frozen<Part> part(const Part& piece) const noexcept {
        return Frozen<Part>(typename Frozen<Part>::Made{}, std::shared_ptr<const Part>(value_, &piece), tested_);
    }

    // Only the functions above make one (the tag keeps braced lists from reaching this).
    struct Made {};
    Frozen(Made, std::shared_ptr<const T> value, std::shared_ptr<const detail::FiniteRuns> tested) noexcept
        : value_(std::move(value)), tested_(std::move(tested)) {}

    std::shared_ptr<const T> value_;
    std::shared_ptr<const detail::FiniteRuns> tested_;
};

}  // namespace zkt::numeric
