#pragma once

// The library's own ways to make Frozen values. They trust their caller (the value taken over
// is reachable by no one else; a piece lies within its value), so only the library's sources
// include this header and it is not installed.

#include <zkt/numeric/frozen.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace zkt::numeric::detail {

struct FrozenAccess {
    template <class T>
    static Frozen<T> adopt(T&& value, std::shared_ptr<const FiniteRuns> tested) {
        return Frozen<T>::adopt(std::move(value), std::move(tested));
    }
    template <class T>
    static Frozen<T> share(std::shared_ptr<const T> value, std::shared_ptr<const FiniteRuns> tested) noexcept {
        return Frozen<T>::share(std::move(value), std::move(tested));
    }
    template <class T, class Part>
    static Frozen<Part> part(const Frozen<T>& whole, const Part& piece) noexcept {
        return whole.part(piece);
    }
};

// Takes over `value`'s contents, which no one else may reach any more. `tested` (may be null)
// names lists of `value` whose values were all tested finite (sealed).
template <class T>
Frozen<T> adopt(T&& value, std::shared_ptr<const FiniteRuns> tested = nullptr) {
    static_assert(!std::is_lvalue_reference_v<T>, "adopt takes over a value: pass it with std::move");
    return FrozenAccess::adopt(std::move(value), std::move(tested));
}

// Shares a value the caller made and holds: nothing may change it while the Frozen value or any
// piece of it lives (the caller may change it again once they are all gone). `tested` (may be
// null) names lists of the value whose values were all tested finite (sealed).
template <class T>
Frozen<T> share(std::shared_ptr<const T> value, std::shared_ptr<const FiniteRuns> tested = nullptr) noexcept {
    return FrozenAccess::share(std::move(value), std::move(tested));
}

// A piece of `whole` (a member, or an element of a list it holds) that keeps all of it alive.
template <class T, class Part>
Frozen<Part> part(const Frozen<T>& whole, const Part& piece) noexcept {
    return FrozenAccess::part(whole, piece);
}

}  // namespace zkt::numeric::detail
