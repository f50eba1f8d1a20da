#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/detail/sealed.hpp>
#include <zkt/problem/domain.hpp>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace zkt::problem {

// A finite list of admissible actions, each of `dimension` coordinates.
struct Catalogue {
    std::uint64_t dimension = 0;
    std::vector<std::vector<double>> actions;

    friend bool operator==(const Catalogue&, const Catalogue&) = default;
};

// u(k) lies in stages[k], a domain of dimension m, for k = 0 ... T-1.
struct ContinuousControls {
    std::vector<Domain> stages;

    friend bool operator==(const ContinuousControls&, const ContinuousControls&) = default;
};

// Every u(k) is one of the catalogue's actions.
struct FiniteControls {
    Catalogue catalogue;

    friend bool operator==(const FiniteControls&, const FiniteControls&) = default;
};

// A discrete block of catalogue.dimension coordinates chosen from the catalogue, and a
// continuous block of m - catalogue.dimension coordinates constrained per stage.
struct MixedControls {
    std::vector<Domain> stages;
    Catalogue catalogue;

    friend bool operator==(const MixedControls&, const MixedControls&) = default;
};

// The alternative's index is its tag in the canonical encoding.
using ControlsDeclaration = std::variant<ContinuousControls, FiniteControls, MixedControls>;

namespace detail {
struct ControlStorage;
}  // namespace detail

// Shared, immutable validated controls; a resolved problem holds one.
using ControlHandle = std::shared_ptr<const detail::ControlStorage>;

// The factory that makes control storage (described below).
Result<ControlHandle> resolve_controls(const numeric::Frozen<ControlsDeclaration>& controls,
                                       const zkt::model::ModelHandle& model);

namespace detail {

// Proof that controls have passed resolve_controls's checks: only it can make one.
class ControlKey {
    ControlKey() = default;
    friend Result<ControlHandle> problem::resolve_controls(const numeric::Frozen<ControlsDeclaration>& controls,
                                                           const zkt::model::ModelHandle& model);
};

struct ControlFields {
    std::uint64_t T = 0;
    std::uint64_t m = 0;
    // The controls as validated: a Frozen declaration the storage shares (in a resolved
    // problem, part of its private copy of the declaration), and a reference to it.
    numeric::Frozen<ControlsDeclaration> source;
    const ControlsDeclaration& declaration;
};

// Validated controls: made only by resolve_controls, never changed or copied.
struct ControlStorage final : numeric::detail::Sealed<ControlFields, ControlKey> {
    using Sealed::Sealed;
};

}  // namespace detail

// Resolves the controls against the model: the first failure is returned, under
// "problem.controls"; nothing throws for bad input.
// Continuous stages against m, a catalogue against its block, in that order; `model` non-null.
// The storage keeps a copy of `controls`, or shares a Frozen declaration.
Result<ControlHandle> resolve_controls(const ControlsDeclaration& controls, const zkt::model::ModelHandle& model);
Result<ControlHandle> resolve_controls(const numeric::Frozen<ControlsDeclaration>& controls,
                                       const zkt::model::ModelHandle& model);

}  // namespace zkt::problem
