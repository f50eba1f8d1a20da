/*
 * Assembles complete problem declarations together with the request to publish them.
 * decode_problem_case drives the rest: it fixes the horizon from the state times and the
 * dimensions from the model, then hands these counts to the decoders of initial conditions,
 * controls, state domains, temporal rows, external inputs and the objective. Each of those may
 * miss its count slightly, so mismatches between parts arise as well as fitting problems. A
 * ProblemCase owns the content bindings that its request views, which restricts how it may be
 * copied and when bindings may be added.
 */
#pragma once

// Decoding of whole problem declarations and publication requests: every alternative of domains,
// controls, initial conditions, external inputs and temporal rows can be reached.

#include "fuzz_decode.hpp"
#include "fuzz_input.hpp"

#include <zkt/problem/constraints.hpp>
#include <zkt/problem/controls.hpp>
#include <zkt/problem/declaration.hpp>
#include <zkt/problem/domain.hpp>
#include <zkt/problem/external.hpp>
#include <zkt/problem/initial.hpp>
#include <zkt/problem/resolved.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zkt::fuzz {

// Each alternative can miss the dimension in its own way: the first two through the declared
// number, a point through its length, a set through its handle.
inline problem::Domain decode_domain(FuzzInput& in, std::uint64_t dimension) {
    switch (in.byte() % 4) {
        case 0: return problem::EmptyDomain{nearly(in, dimension)};
        case 1: return problem::UnconstrainedDomain{nearly(in, dimension)};
        case 2: return problem::PointDomain{decode_values(in, dimension)};
        default: return problem::SetDomain{decode_set_handle(in, dimension)};
    }
}

inline std::vector<problem::Domain> decode_domains(FuzzInput& in, std::uint64_t count, std::uint64_t dimension) {
    std::vector<problem::Domain> list;
    const std::uint64_t n = materialised(nearly(in, count));
    for (std::uint64_t k = 0; k < n; ++k) list.push_back(decode_domain(in, dimension));
    return list;
}

inline problem::Quantifier decode_quantifier(FuzzInput& in) {
    if (in.rarely(10)) return static_cast<problem::Quantifier>(in.enum_value(3));
    return in.flag() ? problem::Quantifier::existential : problem::Quantifier::universal;
}

// Actions are sized by the catalogue's own dimension, already possibly off by one, and each may
// miss that again.
inline problem::Catalogue decode_catalogue(FuzzInput& in, std::uint64_t dimension) {
    problem::Catalogue c;
    c.dimension = nearly(in, dimension);
    const std::uint64_t actions = in.below_or(3);
    for (std::uint64_t a = 0; a < actions; ++a) c.actions.push_back(decode_values(in, c.dimension));
    return c;
}

// Binding keys and the semantics reference of adversarial inputs come from this one pool, so a
// reference can match a bound key.
inline const std::vector<std::string>& binding_keys() {
    static const std::vector<std::string> keys{"semantics.a", "semantics.b", "x", "x1", "A-z_0/9:."};
    return keys;
}

// Everything a resolve_problem call takes; the request's span points into `bindings`.
struct ProblemCase {
    problem::ProblemDeclaration declaration;
    std::vector<problem::ContentBinding> bindings;
    problem::PublicationRequest request;

    ProblemCase() = default;
    ProblemCase(const ProblemCase& other)
        : declaration(other.declaration), bindings(other.bindings), request(other.request) {
        // The memberwise copy still views the other case's vector, so the view is pointed at this
        // object's own bindings.
        request.content = bindings;
    }
    // Default assignment would leave the request viewing the source's vector. The declared copy
    // constructor also suppresses the implicit move, so returning a case either elides the copy or
    // runs the constructor above.
    ProblemCase& operator=(const ProblemCase&) = delete;
};

inline std::string decode_binding_key(FuzzInput& in) {
    if (!in.rarely(10)) return binding_keys()[in.byte() % binding_keys().size()];
    // Reaches an empty key, a key with a space and one ending in a byte outside ASCII.
    switch (in.byte() % 4) {
        case 0: return std::string{};
        case 1: return "with space";
        case 2: return std::string("key\x80", 4);
        default: return in.text(binding_keys());
    }
}

inline void decode_request(FuzzInput& in, ProblemCase& c) {
    c.request.uncertainty_structure =
        static_cast<problem::UncertaintyStructure>(in.rarely(12) ? in.enum_value(7) : 1);
    if (in.rarely(6)) {
        c.request.objective_policy = decode_policy(in);
    } else {
        c.request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
    }
    const std::uint64_t count = in.below_or(3);
    for (std::uint64_t b = 0; b < count; ++b) {
        auto content = std::make_shared<problem::BoundContent>();
        content->bytes.resize(in.below_or(4), static_cast<std::uint8_t>(b));
        // The digest is filler, not computed from the bytes: bindings 0, 1 and 2 get 1, 38 and 75,
        // and the first byte then comes from the input.
        for (auto& d : content->digest) d = static_cast<std::uint8_t>(b * 37 + 1);
        content->digest[0] = in.byte();
        if (in.rarely(32)) content.reset();
        c.bindings.push_back(problem::ContentBinding{decode_binding_key(in), std::move(content), in.text({"remark"})});
    }
    // Must follow the loop, because push_back can reallocate the vector and leave an earlier view
    // dangling.
    c.request.content = c.bindings;
}

inline problem::ControlsDeclaration decode_controls(FuzzInput& in, std::uint64_t m, std::uint64_t T) {
    switch (in.byte() % 3) {
        case 0: return problem::ContinuousControls{decode_domains(in, T, m)};
        case 1: return problem::FiniteControls{decode_catalogue(in, m)};
        default: {
            const std::uint64_t d = in.rarely(10) ? m + 1 : in.below_or(m);
            problem::MixedControls mixed;
            mixed.catalogue = decode_catalogue(in, d);
            // Undoes any shift made by decode_catalogue, so the split between catalogue and stages
            // is exact; the actions keep the lengths they were given.
            mixed.catalogue.dimension = d;
            // The stages cover what the catalogue leaves: m = 2 and d = 1 give dimension 1. When d
            // is m + 1 the difference would wrap, so 0 is used.
            mixed.stages = decode_domains(in, T, m >= d ? m - d : 0);
            return mixed;
        }
    }
}

inline problem::InitialDeclaration decode_initial(FuzzInput& in, std::uint64_t n) {
    if (in.flag()) return problem::PointInitial{decode_values(in, n)};
    problem::SetValuedInitial s;
    s.quantifier = decode_quantifier(in);
    s.domain = decode_domain(in, n);
    return s;
}

inline std::optional<problem::ExternalDeclaration> decode_external(FuzzInput& in, std::uint64_t p, std::uint64_t T) {
    // Without external dimensions the declaration is usually absent, otherwise usually present;
    // the rare draw reverses either case.
    if (p == 0 ? !in.rarely(4) : in.rarely(16)) return std::nullopt;
    switch (in.byte() % 3) {
        case 0: {
            problem::KnownExternal known;
            const std::uint64_t count = materialised(nearly(in, T));
            for (std::uint64_t k = 0; k < count; ++k) known.stages.push_back(decode_values(in, p));
            return known;
        }
        case 1: {
            problem::SetValuedExternal s;
            s.quantifier = decode_quantifier(in);
            s.stages = decode_domains(in, T, p);
            return s;
        }
        default: {
            problem::AdversarialExternal a;
            a.quantifier = decode_quantifier(in);
            a.stages = decode_domains(in, T, p);
            a.semantics_reference = in.rarely(8) ? std::string{} : binding_keys()[in.byte() % binding_keys().size()];
            return a;
        }
    }
}

inline std::optional<problem::TemporalDeclaration> decode_temporal(FuzzInput& in, std::uint64_t n, std::uint64_t m,
                                                                   std::uint64_t T) {
    if (!in.rarely(3)) return std::nullopt;
    problem::TemporalDeclaration t;
    // One column per state entry at T + 1 times and per control entry at T stages: T = 3, n = 2, m
    // = 1 give 8 + 3 = 11.
    const std::uint64_t width = (T + 1) * n + T * m;
    const std::uint64_t rows = in.below_or(2);
    t.matrix = decode_csr(in, rows, nearly(in, width));
    t.bounds = decode_intervals(in, nearly(in, rows));
    return t;
}

// A problem and request. Sizes stay small: n <= 2, m, p <= 2, T <= 3.
inline ProblemCase decode_problem_case(FuzzInput& in) {
    ProblemCase c;
    decode_request(in, c);
    problem::ProblemDeclaration& d = c.declaration;
    d.identity = in.text({"authored", "syn06"});
    d.state_times = decode_state_times(in);
    // T is one less than the number of times; an empty list counts as T = 0 instead of wrapping.
    const std::uint64_t T = d.state_times.empty() ? 0 : d.state_times.size() - 1;
    SystemModel model = decode_system_model(in, T);
    const std::uint64_t n = model.state_dimension, m = model.control_dimension, p = model.external_dimension;
    // The dimensions were copied out above because the model is moved from here. When the pointer
    // stays null, the other parts are still shaped by those dimensions.
    if (!in.rarely(32)) d.model = std::make_shared<const SystemModel>(std::move(model));
    d.initial = decode_initial(in, n);
    d.controls = decode_controls(in, m, T);
    d.states = decode_domains(in, T + 1, n);
    d.temporal = decode_temporal(in, n, m, T);
    d.external = decode_external(in, p, T);
    d.information = static_cast<problem::InformationPattern>(in.rarely(16) ? in.enum_value(3) : in.byte() % 2);
    d.objective = decode_objective(in, nearly(in, n));
    return c;
}

}  // namespace zkt::fuzz
