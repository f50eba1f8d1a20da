#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/detail/sealed.hpp>
#include <zkt/problem/domain.hpp>
#include <zkt/problem/quantifier.hpp>

#include <memory>
#include <variant>
#include <vector>

namespace zkt::problem {

// x(0) is this point.
struct PointInitial {
    std::vector<double> coordinates;

    friend bool operator==(const PointInitial&, const PointInitial&) = default;
};

// x(0) ranges over the domain under the quantifier.
struct SetValuedInitial {
    Domain domain;
    Quantifier quantifier = Quantifier::undeclared;

    friend bool operator==(const SetValuedInitial&, const SetValuedInitial&) = default;
};

// The alternative's index is its tag in the canonical encoding.
using InitialDeclaration = std::variant<PointInitial, SetValuedInitial>;

namespace detail {
struct InitialStorage;
}  // namespace detail

// Shared, immutable validated initial condition; a resolved problem holds one.
using InitialHandle = std::shared_ptr<const detail::InitialStorage>;

// The factory that makes initial-condition storage (described below).
Result<InitialHandle> resolve_initial(const numeric::Frozen<InitialDeclaration>& initial,
                                      const zkt::model::ModelHandle& model);

namespace detail {

// Proof that an initial condition has passed resolve_initial's checks: only it can make one.
class InitialKey {
    InitialKey() = default;
    friend Result<InitialHandle> problem::resolve_initial(const numeric::Frozen<InitialDeclaration>& initial,
                                                          const zkt::model::ModelHandle& model);
};

struct InitialFields {
    // The initial condition as validated: a Frozen declaration the storage shares (in a
    // resolved problem, part of its private copy of the declaration), and a reference to it.
    numeric::Frozen<InitialDeclaration> source;
    const InitialDeclaration& declaration;
};

// A validated initial condition: made only by resolve_initial, never changed or copied.
struct InitialStorage final : numeric::detail::Sealed<InitialFields, InitialKey> {
    using Sealed::Sealed;
};

}  // namespace detail

// Resolves the initial condition against the model: the first failure is returned, under
// "problem.initial"; nothing throws for bad input.
// A point against n, or the quantifier and then the domain; `model` non-null.
// The storage keeps a copy of `initial`, or shares a Frozen declaration.
Result<InitialHandle> resolve_initial(const InitialDeclaration& initial, const zkt::model::ModelHandle& model);
Result<InitialHandle> resolve_initial(const numeric::Frozen<InitialDeclaration>& initial,
                                      const zkt::model::ModelHandle& model);

}  // namespace zkt::problem
