#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/result.hpp>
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

struct ControlStorage {
    std::uint64_t T = 0;
    std::uint64_t m = 0;
    ControlsDeclaration declaration;
};

}  // namespace detail

// Shared, immutable validated controls; a resolved problem holds one.
using ControlHandle = std::shared_ptr<const detail::ControlStorage>;

// Resolves the controls against the model: the first failure is returned, under
// "problem.controls"; nothing throws for bad input.
// Continuous stages against m, a catalogue against its block, in that order; `model` non-null.
Result<ControlHandle> resolve_controls(const ControlsDeclaration& controls, const zkt::model::ModelHandle& model);

}  // namespace zkt::problem
