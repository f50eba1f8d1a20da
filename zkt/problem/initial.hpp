#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/result.hpp>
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

struct InitialStorage {
    InitialDeclaration declaration;
};

}  // namespace detail

// Shared, immutable validated initial condition; a resolved problem holds one.
using InitialHandle = std::shared_ptr<const detail::InitialStorage>;

// Resolves the initial condition against the model: the first failure is returned, under
// "problem.initial"; nothing throws for bad input.
// A point against n, or the quantifier and then the domain; `model` non-null.
Result<InitialHandle> resolve_initial(const InitialDeclaration& initial, const zkt::model::ModelHandle& model);

}  // namespace zkt::problem
