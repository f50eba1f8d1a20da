#pragma once

#include <zkt/numeric/detail/finite_runs.hpp>

#include <memory>
#include <span>
#include <utility>

namespace zkt::numeric {

// Shared ownership of a value that can never change again: it is made here, as a copy or by
// taking over a value's contents, and only const access to it is ever handed out. A factory
// given a Frozen declaration may therefore keep the declaration's numbers instead of copying
// them. part() reaches a piece of the value (a member, an element of a list it holds) that
// keeps the whole value alive. A value frozen as it was copied may also know which of its
// lists of doubles were tested finite on the way.
template <class T>
class Frozen {
public:
    // A new immutable copy of `value`.
    static Frozen copy_of(const T& value) { return Frozen(Made{}, std::make_shared<const T>(value), nullptr); }
    // Takes over `value`'s contents: its lists move (their buffers stay where they are).
    // `tested` names lists of `value` whose values were all tested finite (sealed).
    static Frozen adopt(T&& value, std::shared_ptr<const detail::FiniteRuns> tested = nullptr) {
        return Frozen(Made{}, std::make_shared<const T>(std::move(value)), std::move(tested));
    }

    // `piece` must lie within this value (a member, or an element of a list it holds).
    template <class Part>
    Frozen<Part> part(const Part& piece) const noexcept {
        return Frozen<Part>(typename Frozen<Part>::Made{}, std::shared_ptr<const Part>(value_, &piece), tested_);
    }

    // True when `run`, a list of this value, is known to hold only finite values.
    bool known_finite(std::span<const double> run) const noexcept { return tested_ && tested_->holds(run); }

    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_.get(); }
    // Shared ownership of the value, sharing this one's reference count.
    const std::shared_ptr<const T>& shared() const noexcept { return value_; }

private:
    template <class>
    friend class Frozen;

    // Only the functions above make one (the tag keeps braced lists from reaching this).
    struct Made {};
    Frozen(Made, std::shared_ptr<const T> value, std::shared_ptr<const detail::FiniteRuns> tested) noexcept
        : value_(std::move(value)), tested_(std::move(tested)) {}

    std::shared_ptr<const T> value_;
    std::shared_ptr<const detail::FiniteRuns> tested_;
};

}  // namespace zkt::numeric
