#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/detail/sealed.hpp>
#include <zkt/problem/domain.hpp>
#include <zkt/problem/quantifier.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zkt::problem {

// w(k) is given for every transition stage: T points of p coordinates.
struct KnownExternal {
    std::vector<std::vector<double>> stages;

    friend bool operator==(const KnownExternal&, const KnownExternal&) = default;
};

// w(k) ranges over stages[k] (T domains of dimension p) under the quantifier.
struct SetValuedExternal {
    std::vector<Domain> stages;
    Quantifier quantifier = Quantifier::undeclared;

    friend bool operator==(const SetValuedExternal&, const SetValuedExternal&) = default;
};

// As set-valued, with the adversary's meaning deferred to the bound content whose key is
// semantics_reference.
struct AdversarialExternal {
    std::vector<Domain> stages;
    Quantifier quantifier = Quantifier::undeclared;
    std::string semantics_reference;

    friend bool operator==(const AdversarialExternal&, const AdversarialExternal&) = default;
};

// The alternative's index is its tag in the canonical encoding (written there plus one,
// since 0 marks an absent declaration).
using ExternalDeclaration = std::variant<KnownExternal, SetValuedExternal, AdversarialExternal>;

namespace detail {
struct ExternalStorage;
}  // namespace detail

// Shared, immutable validated external inputs; a resolved problem holds one.
using ExternalHandle = std::shared_ptr<const detail::ExternalStorage>;

// The factory that makes external-input storage (described below).
Result<ExternalHandle> resolve_external(const numeric::Frozen<std::optional<ExternalDeclaration>>& external,
                                        const zkt::model::ModelHandle& model);

namespace detail {

// Proof that external inputs have passed resolve_external's checks: only it can make one.
class ExternalKey {
    ExternalKey() = default;
    friend Result<ExternalHandle> problem::resolve_external(
        const numeric::Frozen<std::optional<ExternalDeclaration>>& external, const zkt::model::ModelHandle& model);
};

struct ExternalFields {
    std::uint64_t T = 0;
    std::uint64_t p = 0;
    // The external inputs as validated (absent exactly when the problem has none): a Frozen
    // declaration the storage shares (in a resolved problem, part of its private copy of the
    // declaration), and a reference to it.
    numeric::Frozen<std::optional<ExternalDeclaration>> source;
    const std::optional<ExternalDeclaration>& declaration;
};

// Validated external inputs: made only by resolve_external, never changed or copied.
struct ExternalStorage final : numeric::detail::Sealed<ExternalFields, ExternalKey> {
    using Sealed::Sealed;
};

}  // namespace detail

// Resolves the external inputs against the model: the first failure is returned, under
// "problem.external"; nothing throws for bad input.
// An absent declaration needs p = 0; a present one is checked even when p = 0; `model` non-null.
// The storage keeps a copy of `external`, or shares a Frozen declaration.
Result<ExternalHandle> resolve_external(const std::optional<ExternalDeclaration>& external,
                                        const zkt::model::ModelHandle& model);
Result<ExternalHandle> resolve_external(const numeric::Frozen<std::optional<ExternalDeclaration>>& external,
                                        const zkt::model::ModelHandle& model);

}  // namespace zkt::problem
