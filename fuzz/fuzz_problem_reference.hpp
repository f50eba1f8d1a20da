/*
 * Predicts what problem::resolve_problem must answer and rebuilds the identity string that a
 * resolved problem must carry. expected_resolution runs the reference_ checks one after another,
 * and the first diagnostic found ends the walk, so their order is part of the prediction. A check
 * that passes gives back an empty optional. ReferenceEncoder turns a declaration into bytes for
 * two uses: hashed by reference_identity in canonical mode, or kept whole by fingerprint in raw
 * mode. flip_zero_signs edits a declaration in place, so callers give it a copy.
 */
#pragma once

// An independent model of problem resolution for the fuzz targets: the documented check order
// with its diagnostics, the canonical encoding written byte by byte, and a few transformations
// of declarations that must not change a problem's identity.

#include "fuzz_decode.hpp"
#include "fuzz_decode_problem.hpp"

#include <zkt/model/model.hpp>
#include <zkt/optimization/objective.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/sets/sets.hpp>

#include <nettle/sha2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zkt::fuzz {

// ---- resolution order --------------------------------------------------------------------------

using MaybeDiagnostic = std::optional<Diagnostic>;

// The base is taken by value, so the index is appended to a private copy and the caller can use
// the same base for the next stage.
inline std::string indexed(std::string base, std::uint64_t k) {
    append_index(base, k);
    return base;
}

// Length is tested before the coordinates, so a point of the wrong length that also holds a NaN
// reports the dimension. With d equal to 0, an empty point passes.
inline MaybeDiagnostic reference_point(std::span<const double> c, std::uint64_t d, const std::string& path) {
    if (c.size() != d) return invalid_argument(path + ".dimension", "Point dimension must match the model port.");
    for (double x : c)
        if (!std::isfinite(x)) return invalid_argument(path + ".point", "Point coordinates must be finite.");
    return std::nullopt;
}

// The dimension diagnostic is built first because three of the branches below return it. Point
// domains do not use it: reference_point has its own wording for the same field.
inline MaybeDiagnostic reference_domain(const problem::Domain& domain, std::uint64_t d, const std::string& path) {
    const Diagnostic dimension =
        invalid_argument(path + ".dimension", "Set ambient dimension must match the model port.");
    if (const auto* e = std::get_if<problem::EmptyDomain>(&domain)) return e->dimension == d ? MaybeDiagnostic{} : dimension;
    if (const auto* u = std::get_if<problem::UnconstrainedDomain>(&domain))
        return u->dimension == d ? MaybeDiagnostic{} : dimension;
    if (const auto* p = std::get_if<problem::PointDomain>(&domain)) return reference_point(p->coordinates, d, path);
    const sets::SetHandle& handle = std::get<problem::SetDomain>(domain).handle;
    // The handle is opened before its dimension is compared. A handle that does not open therefore
    // reports the opening error even when its dimension is wrong as well.
    const auto opened = sets::native_payload(handle);
    if (opened.index() == 1) {
        const Diagnostic& inner = std::get<1>(opened);
        // Code and message stay as the set library gave them. Only the field changes: it is placed
        // under the path of the domain being checked.
        return Diagnostic{inner.code, path + "." + inner.field, inner.message};
    }
    if (handle.ambient_dimension != d) return dimension;
    return std::nullopt;
}

// A wrong count is reported on the base path itself and no stage is looked at. With the right
// count, the lowest failing stage decides the diagnostic.
inline MaybeDiagnostic reference_stage_list(const std::vector<problem::Domain>& stages, std::uint64_t T,
                                            std::uint64_t d, const std::string& base) {
    if (stages.size() != T) return invalid_argument(base, "Set stage count must match the model horizon.");
    for (std::size_t k = 0; k < stages.size(); ++k)
        if (auto f = reference_domain(stages[k], d, indexed(base, k))) return f;
    return std::nullopt;
}

inline MaybeDiagnostic reference_quantifier(problem::Quantifier q, const std::string& path) {
    // An enum object can hold a number that has no enumerator, so the two accepted values are
    // compared by name and everything else is refused.
    if (q == problem::Quantifier::existential || q == problem::Quantifier::universal) return std::nullopt;
    return invalid_argument(path, "Declare an existential or universal quantifier explicitly.");
}

// The parameter e is the width of the control block that the catalogue must fill: all m controls
// for a finite declaration, or the catalogue's own dimension for a mixed one, where this first
// test cannot fail.
inline MaybeDiagnostic reference_catalogue(const problem::Catalogue& c, std::uint64_t e) {
    if (c.dimension != e)
        return invalid_argument("problem.controls.dimension", "Catalogue dimension must match its control coordinate block.");
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
        // A wrong length and a non-finite coordinate give the same diagnostic, indexed by the
        // first bad action. An empty list of actions passes here.
        bool ok = c.actions[i].size() == c.dimension;
        for (double x : c.actions[i]) ok = ok && std::isfinite(x);
        if (!ok)
            return invalid_argument(indexed("problem.controls.catalogue", i),
                                    "Catalogue actions must have finite coordinates and the declared dimension.");
    }
    return std::nullopt;
}

// In a mixed declaration the catalogue covers d of the m control coordinates and the stage sets
// cover the rest. With m = 5 and a catalogue of dimension 2, each stage set must have dimension 3.
inline MaybeDiagnostic reference_controls(const problem::ControlsDeclaration& c, std::uint64_t m, std::uint64_t T) {
    if (const auto* k = std::get_if<problem::ContinuousControls>(&c))
        return reference_stage_list(k->stages, T, m, "problem.controls.stages");
    if (const auto* f = std::get_if<problem::FiniteControls>(&c)) return reference_catalogue(f->catalogue, m);
    const auto& mixed = std::get<problem::MixedControls>(c);
    const std::uint64_t d = mixed.catalogue.dimension;
    // This test must come before the subtraction m - d below. The values are unsigned, so m = 1
    // and d = 2 would wrap to a huge dimension instead of a negative one.
    if (m < d)
        return invalid_argument("problem.controls.dimension", "Discrete dimension must not exceed the full control dimension.");
    if (auto f = reference_catalogue(mixed.catalogue, d)) return f;
    return reference_stage_list(mixed.stages, T, m - d, "problem.controls.stages");
}

inline MaybeDiagnostic reference_initial(const problem::InitialDeclaration& i, std::uint64_t n) {
    if (const auto* p = std::get_if<problem::PointInitial>(&i)) return reference_point(p->coordinates, n, "problem.initial");
    const auto& s = std::get<problem::SetValuedInitial>(i);
    // A bad quantifier hides any fault in the domain, because it is reported first. The set-valued
    // and adversarial external inputs follow the same rule.
    if (auto f = reference_quantifier(s.quantifier, "problem.initial.quantifier")) return f;
    return reference_domain(s.domain, n, "problem.initial");
}

inline MaybeDiagnostic reference_external(const std::optional<problem::ExternalDeclaration>& e, std::uint64_t p,
                                          std::uint64_t T) {
    // Leaving the description out is accepted only when the model has no external port. A
    // description given for p = 0 is still checked in full: T stages, each of dimension 0.
    if (!e) {
        if (p != 0)
            return invalid_argument("problem.external.port",
                                    "An external port requires an explicit external-input description.");
        return std::nullopt;
    }
    if (const auto* k = std::get_if<problem::KnownExternal>(&*e)) {
        if (k->stages.size() != T)
            return invalid_argument("problem.external.stages", "Known external sequence must have T entries.");
        for (std::size_t s = 0; s < k->stages.size(); ++s)
            if (auto f = reference_point(k->stages[s], p, indexed("problem.external.stages", s))) return f;
        return std::nullopt;
    }
    if (const auto* s = std::get_if<problem::SetValuedExternal>(&*e)) {
        if (auto f = reference_quantifier(s->quantifier, "problem.external.quantifier")) return f;
        return reference_stage_list(s->stages, T, p, "problem.external.stages");
    }
    const auto& a = std::get<problem::AdversarialExternal>(*e);
    if (auto f = reference_quantifier(a.quantifier, "problem.external.quantifier")) return f;
    if (auto f = reference_stage_list(a.stages, T, p, "problem.external.stages")) return f;
    // Only emptiness is tested here. Whether the reference names a supplied binding is decided at
    // the very end of expected_resolution, after the objective, and gives an unsupported
    // diagnostic instead.
    if (a.semantics_reference.empty())
        return invalid_argument("problem.external.semantics_reference",
                                "Adversarial input requires an explicit deferred semantics reference.");
    return std::nullopt;
}

inline MaybeDiagnostic reference_constraints(const problem::ProblemDeclaration& d, std::uint64_t n, std::uint64_t m,
                                             std::uint64_t T) {
    // One row of the temporal matrix spans T+1 states and T controls: n = 2, m = 1 and T = 3 give
    // 4*2 + 3*1 = 11 columns. The products are formed in 128 bits so that a width beyond 64 bits
    // is still visible to the comparison below.
    const unsigned __int128 width = static_cast<unsigned __int128>(T + 1) * n + static_cast<unsigned __int128>(T) * m;
    // The width is tested before the state constraints and even when no temporal rows are
    // declared, so this diagnostic can appear for a declaration without a temporal part.
    if (width > ~std::uint64_t{0})
        return invalid_argument("problem.temporal.coordinates", "Canonical state/control coordinate width overflows size_t.");
    if (d.states.size() != T + 1) return invalid_argument("problem.states.stages", "State constraints must have T+1 entries.");
    for (std::size_t k = 0; k < d.states.size(); ++k)
        if (auto f = reference_domain(d.states[k], n, indexed("problem.states", k))) return f;
    if (!d.temporal) return std::nullopt;
    const auto& t = *d.temporal;
    if (t.matrix.cols != width)
        return invalid_argument("problem.temporal.shape",
                                "Temporal columns must match canonical full-history state/control width.");
    // A malformed sparse matrix keeps its own code and message, but its field is replaced by the
    // shape path. This differs from set payloads, whose inner field is kept behind a prefix.
    if (auto csr = numeric::make_csr_matrix(t.matrix); csr.index() == 1)
        return Diagnostic{std::get<1>(csr).code, "problem.temporal.shape", std::get<1>(csr).message};
    // The row count is compared only after the matrix has been accepted, so a matrix fault wins
    // over a wrong number of intervals.
    if (t.bounds.size() != t.matrix.rows)
        return invalid_argument("problem.temporal.bounds", "Supply one interval per temporal row.");
    for (std::size_t r = 0; r < t.bounds.size(); ++r)
        if (!interval_valid(t.bounds[r]))
            return invalid_argument(indexed("problem.temporal.bounds", r),
                                    "Present interval endpoints must be finite and ordered.");
    return std::nullopt;
}

inline bool valid_key(const std::string& key) {
    if (key.empty()) return false;
    // The ranges are spelled out, so the result does not depend on a locale, and bytes of 128 and
    // above match none of them. For example, a/b:1 passes, while a b fails at the space.
    for (unsigned char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '/' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Alternative 0: resolution must succeed; otherwise the diagnostic or failure it must return.
inline std::variant<std::monostate, Diagnostic, ArithmeticFailure> expected_resolution(
    const problem::ProblemDeclaration& d, const problem::PublicationRequest& r) {
    // Comparing the underlying number lets values without an enumerator be classified too: 1 goes
    // on, 2 to 5 are unsupported, and anything else, such as 0 or 6, is an invalid argument.
    const auto structure = static_cast<std::int32_t>(r.uncertainty_structure);
    if (structure >= 2 && structure <= 5)
        return unsupported("problem.uncertainty.structure",
                           "this declaration cannot be represented by independent stage factors");
    if (structure != 1)
        return invalid_argument("problem.uncertainty.structure",
                                "explicit stage-product and uncoupled initial/external intake is required");
    // The null test has to stand before the time domain is read through this pointer a few lines
    // below.
    if (!d.model) return invalid_argument("problem.model", "model is required");
    const auto information = static_cast<std::int32_t>(d.information);
    if (information != 0 && information != 1) return invalid_argument("problem.information", "unknown information pattern");
    const auto domain = static_cast<std::int32_t>(d.model->time_domain);
    if (domain == 1) return unsupported("model.time_domain", "continuous-time publication is not implemented");
    if (domain != 0) return invalid_argument("model.time_domain", "unknown time domain");
    std::vector<std::string> keys;
    // Bindings are judged in the order given, key first and then content, so the first faulty
    // binding decides. Duplicates are looked for only when every binding has passed alone.
    for (const problem::ContentBinding& b : r.content) {
        if (!valid_key(b.key))
            return invalid_argument(
                "problem.content.key",
                "binding keys must use nonempty ASCII letters, digits, dot, underscore, slash, colon or hyphen");
        // The library also refuses a binding without content: it has no byte count or digest.
        if (!b.content) return invalid_argument("problem.content", "binding content is required");
        keys.push_back(b.key);
    }
    // Sorting puts equal keys side by side, which is what adjacent_find needs: b, a, b becomes a,
    // b, b. The list is a copy, so the request keeps its own order.
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
        return invalid_argument("problem.content.key", "duplicate binding keys are ambiguous");

    // The later checks all measure against n, m, p and T from this handle, so nothing after this
    // point can run until the model has resolved.
    const auto resolved = model::resolve_model(*d.model, d.state_times);
    if (resolved.index() == 1) return std::get<1>(resolved);
    const model::ModelHandle& handle = std::get<0>(resolved);
    const auto [n, m, p] = handle.dimensions();
    const std::uint64_t T = handle.horizon();
    // A declaration with faults in several parts must report the earliest of these four, so
    // swapping two calls changes the prediction. Bad controls together with bad states, for
    // instance, must name the controls.
    if (auto f = reference_controls(d.controls, m, T)) return *f;
    if (auto f = reference_initial(d.initial, n)) return *f;
    if (auto f = reference_external(d.external, p, T)) return *f;
    if (auto f = reference_constraints(d, n, m, T)) return *f;
    const auto objective = optimization::make_objective(d.objective, r.objective_policy);
    if (objective.index() == 1) return std::get<1>(objective);
    // An arithmetic failure is a third outcome beside success and diagnostic, and it is passed on
    // as its own alternative. The dimension test below needs the finished objective, so it
    // follows.
    if (objective.index() == 2) return std::get<2>(objective);
    if (optimization::dimension(std::get<0>(objective)) != n)
        return invalid_argument("problem.objective.dimension", "terminal objective dimension must match state dimension");
    if (d.external)
        if (const auto* a = std::get_if<problem::AdversarialExternal>(&*d.external))
            if (std::find(keys.begin(), keys.end(), a->semantics_reference) == keys.end())
                return unsupported("problem.external.semantics_reference",
                                   "adversarial semantics require a binding to resolved content bytes");
    return std::monostate{};
}

// ---- canonical encoding ----------------------------------------------------------------------

// Writes a declaration byte by byte. In canonical mode zeros are written as +0.0; in raw mode
// (a fingerprint that detects any change) bit patterns, list lengths and texts are kept as they are.
class ReferenceEncoder {
public:
    // Canonical mode is the default; only fingerprint asks for raw mode.
    explicit ReferenceEncoder(bool raw = false) : raw_(raw) {}

    // Each writer appends here and none goes back, so the sequence of calls is the format itself.
    std::vector<std::uint8_t> bytes;

    void byte(std::uint8_t b) { bytes.push_back(b); }
    // The most significant byte goes first on every host: 258 is written as six zero bytes, then
    // 1, then 2.
    void u64(std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void f64(double x) {
        // Negative zero compares equal to 0.0, so the assignment, which looks idle, replaces it
        // with positive zero. Raw mode skips this so that a changed sign shows up in a
        // fingerprint.
        if (!raw_ && x == 0.0) x = 0.0;
        u64(std::bit_cast<std::uint64_t>(x));
    }
    // The length in front keeps neighbouring lists apart: without it, {1} followed by {2, 3} would
    // give the same bytes as {1, 2} followed by {3}.
    void vec(std::span<const double> v) {
        u64(v.size());
        for (double x : v) f64(x);
    }
    void text(const std::string& t) {
        u64(t.size());
        bytes.insert(bytes.end(), t.begin(), t.end());
    }
    void dense(const numeric::DenseMatrixDeclaration& d) {
        u64(d.rows);
        u64(d.cols);
        // A raw fingerprint may be taken of a declaration whose value list does not have rows
        // times cols entries, so the real count is written as well.
        if (raw_) u64(d.values.size());
        for (double x : d.values) f64(x);
    }
    void matrix(const numeric::MatrixHandle& m) {
        // An absent matrix writes one word of all ones where the row count would stand. It thus
        // differs from a present 0 by 0 matrix, which writes two zero words.
        if (!m) {
            u64(~std::uint64_t{0});
            return;
        }
        u64(m.rows());
        u64(m.cols());
        for (std::uint64_t i = 0; i < m.rows(); ++i)
            for (std::uint64_t j = 0; j < m.cols(); ++j) f64(m.at(i, j));
    }
    void vector(const numeric::VectorHandle& v) {
        if (!v) {
            u64(~std::uint64_t{0});
            return;
        }
        vec(v.values());
    }
    // Any phase other than state_time becomes 1 here, which is why the schedule also writes the
    // plain number in raw mode.
    void phase(model::EventPhase p) { byte(p == model::EventPhase::state_time ? 0 : 1); }

    void domain(const problem::Domain& d) {
        if (const auto* e = std::get_if<problem::EmptyDomain>(&d)) {
            byte(0);
            u64(e->dimension);
        } else if (const auto* u = std::get_if<problem::UnconstrainedDomain>(&d)) {
            byte(1);
            u64(u->dimension);
        } else if (const auto* p = std::get_if<problem::PointDomain>(&d)) {
            byte(2);
            vec(p->coordinates);
        } else {
            const sets::SetHandle& h = std::get<problem::SetDomain>(d).handle;
            byte(3);
            // The bytes come from the opened storage, not from the handle, so in canonical mode
            // two handles with equal contents encode alike whatever their ids are.
            const auto opened = sets::native_payload(h);
            if (opened.index() != 0) {
                // Only a raw fingerprint meets a handle that does not open.
                u64(reinterpret_cast<std::uintptr_t>(h.payload.get()));
                text(h.id);
                u64(h.ambient_dimension);
                return;
            }
            const sets::detail::Storage& s = *std::get<0>(opened);
            u64(s.header.ambient_dimension);
            const sets::SetRepresentation& r = s.representation;
            // The tag is the position of the alternative inside the variant, so reordering the
            // alternatives would change the encoding. A representation not named in the branches
            // below adds only this byte.
            byte(static_cast<std::uint8_t>(r.index()));
            if (const auto* hp = std::get_if<sets::HPolyhedronData>(&r)) {
                matrix(hp->H);
                vector(hp->h);
                matrix(hp->A);
                vector(hp->b);
            } else if (const auto* v = std::get_if<sets::VertexHullData>(&r)) {
                matrix(v->V);
                matrix(v->R);
            } else if (const auto* pt = std::get_if<sets::SinglePointData>(&r)) {
                vector(pt->point);
            }
            if (raw_) text(h.id);
        }
    }
    void domains(const std::vector<problem::Domain>& list) {
        u64(list.size());
        for (const auto& d : list) domain(d);
    }
    void quantifier(problem::Quantifier q) {
        // Raw mode writes the number itself because the canonical byte maps everything but
        // existential to 2. That is enough for a resolved problem, whose quantifier has to be one
        // of the two named values.
        if (raw_) u64(static_cast<std::uint32_t>(q));
        else byte(q == problem::Quantifier::existential ? 1 : 2);
    }
    void catalogue(const problem::Catalogue& c) {
        u64(c.dimension);
        u64(c.actions.size());
        for (const auto& a : c.actions) vec(a);
    }
    void dynamics_set(const model::DynamicsCoefficients& c) {
        dense(c.A);
        dense(c.B);
        dense(c.E);
        vec(c.offset);
    }
    void observation_set(const model::ObservationCoefficients& c) {
        dense(c.C);
        dense(c.Du);
        dense(c.Dw);
        dense(c.F);
        vec(c.offset);
    }

    // The bindings are written in the order received, so the caller must pass them sorted by key.
    // Fields marked raw are those that must not affect an identity, or whose canonical form merges
    // several values.
    void problem(const problem::ProblemDeclaration& d, std::span<const problem::ContentBinding> sorted) {
        static constexpr char magic[] = "ZKT-PROBLEM";
        bytes.insert(bytes.end(), magic, magic + 12);  // with its zero byte
        for (std::uint8_t b : {0, 0, 0, 1, 0}) byte(b);
        if (raw_) {
            text(d.identity);
            u64(d.model ? 1 : 0);
            u64(static_cast<std::uint32_t>(d.information));
        }
        if (d.model) {
            const SystemModel& model = *d.model;
            u64(model.state_dimension);
            u64(model.control_dimension);
            u64(model.external_dimension);
            if (raw_) u64(static_cast<std::uint32_t>(model.time_domain));
            vec(d.state_times);
            // One shared coefficient set and a list of stage sets have different tags, so a list
            // with a single entry does not encode like the shared form.
            if (const auto* one = std::get_if<model::DynamicsCoefficients>(&model.dynamics.coefficients)) {
                byte(0);
                dynamics_set(*one);
            } else {
                const auto& list = std::get<1>(model.dynamics.coefficients);
                byte(1);
                u64(list.size());
                for (const auto& c : list) dynamics_set(c);
            }
            u64(model.observation.size());
            for (const auto& channel : model.observation) {
                if (const auto* one = std::get_if<model::ObservationCoefficients>(&channel.coefficients)) {
                    byte(0);
                    observation_set(*one);
                } else {
                    const auto& list = std::get<1>(channel.coefficients);
                    byte(1);
                    u64(list.size());
                    for (const auto& c : list) observation_set(c);
                }
                u64(channel.schedule.size());
                for (const auto& s : channel.schedule) {
                    u64(s.state_stage);
                    u64(s.measurement.stage);
                    if (raw_) u64(static_cast<std::uint32_t>(s.measurement.phase));
                    phase(s.measurement.phase);
                    u64(s.availability.stage);
                    if (raw_) u64(static_cast<std::uint32_t>(s.availability.phase));
                    phase(s.availability.phase);
                    // The presence byte separates a missing input stage, written as 0 alone, from
                    // input stage 0, written as 1 and eight zero bytes.
                    byte(s.input_stage ? 1 : 0);
                    if (s.input_stage) u64(*s.input_stage);
                }
            }
        } else {
            vec(d.state_times);
        }
        if (const auto* p = std::get_if<problem::PointInitial>(&d.initial)) {
            byte(0);
            vec(p->coordinates);
        } else {
            const auto& s = std::get<problem::SetValuedInitial>(d.initial);
            byte(1);
            quantifier(s.quantifier);
            domain(s.domain);
        }
        if (const auto* c = std::get_if<problem::ContinuousControls>(&d.controls)) {
            byte(0);
            domains(c->stages);
        } else if (const auto* f = std::get_if<problem::FiniteControls>(&d.controls)) {
            byte(1);
            catalogue(f->catalogue);
        } else {
            const auto& mixed = std::get<problem::MixedControls>(d.controls);
            byte(2);
            // Stage sets come before the catalogue here, although reference_controls checks the
            // catalogue first. The two orders are independent, and this one decides the digest.
            domains(mixed.stages);
            catalogue(mixed.catalogue);
        }
        domains(d.states);
        if (!d.temporal) {
            byte(0);
        } else {
            const auto& t = *d.temporal;
            byte(1);
            u64(t.matrix.rows);
            u64(t.matrix.cols);
            // The sparse arrays are written as stored, with their lengths, so an explicitly stored
            // zero entry counts: the same matrix without that entry gives other bytes.
            u64(t.matrix.offsets.size());
            for (auto o : t.matrix.offsets) u64(o);
            u64(t.matrix.indices.size());
            for (auto i : t.matrix.indices) u64(i);
            vec(t.matrix.values);
            u64(t.bounds.size());
            for (const Interval& b : t.bounds) {
                // Each end has its own presence byte. An interval with lower end 0 and no upper
                // end becomes 1, eight zero bytes, and 0.
                byte(b.lower ? 1 : 0);
                if (b.lower) f64(*b.lower);
                byte(b.upper ? 1 : 0);
                if (b.upper) f64(*b.upper);
            }
        }
        if (!d.external) {
            byte(0);
        } else if (const auto* k = std::get_if<problem::KnownExternal>(&*d.external)) {
            byte(1);
            u64(k->stages.size());
            for (const auto& s : k->stages) vec(s);
        } else if (const auto* s = std::get_if<problem::SetValuedExternal>(&*d.external)) {
            byte(2);
            quantifier(s->quantifier);
            domains(s->stages);
        } else {
            const auto& a = std::get<problem::AdversarialExternal>(*d.external);
            byte(3);
            quantifier(a.quantifier);
            domains(a.stages);
            text(a.semantics_reference);
        }
        byte(d.information == problem::InformationPattern::observation_independent ? 0 : 1);
        if (const auto* l = std::get_if<optimization::LinearDeclaration>(&d.objective)) {
            byte(0);
            vec(l->coefficients);
            f64(l->offset);
        } else if (const auto* q = std::get_if<optimization::QuadraticDeclaration>(&d.objective)) {
            byte(1);
            dense(q->quadratic);
            vec(q->linear);
            f64(q->offset);
        } else {
            const auto& r = std::get<optimization::ResidualDeclaration>(d.objective);
            byte(2);
            dense(r.map);
            vec(r.target);
        }
        byte(0);
        u64(sorted.size());
        for (const auto& b : sorted) {
            text(b.key);
            // The content bytes themselves are not written; the key, byte count and digest stand
            // for them. A binding without content writes a count of 0 and no digest.
            u64(b.content ? b.content->bytes.size() : 0);
            if (b.content) bytes.insert(bytes.end(), b.content->digest.begin(), b.content->digest.end());
        }
    }

private:
    // Set once by the constructor, so a single buffer does not mix the two modes.
    bool raw_;
};

inline std::string reference_identity(const problem::ProblemDeclaration& d,
                                      std::span<const problem::ContentBinding> sorted) {
    ReferenceEncoder e;
    e.problem(d, sorted);
    // Nettle in one shot, apart from the library's streaming hasher and staging buffer.
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, e.bytes.size(), e.bytes.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "zkt.problem.v1.sha256:";
    for (std::size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        // The high half of each byte comes first, so 0xa7 becomes a7. The 32 digest bytes give 64
        // digits, which with the 22 characters of the prefix make the 86 that well_formed_identity
        // expects.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

// Every bit of the declaration that resolution may read, for an "unchanged afterwards" check.
using DeclarationFingerprint = std::vector<std::uint8_t>;

inline DeclarationFingerprint fingerprint(const problem::ProblemDeclaration& d) {
    ReferenceEncoder e(true);
    // No bindings are passed, so the fingerprint covers the declaration alone and does not notice
    // a change in the request.
    e.problem(d, {});
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // buffer would be copied.
    return std::move(e.bytes);
}

// ---- identity-preserving changes ---------------------------------------------------------------

inline void flip_zeros(std::vector<double>& v) {
    for (double& x : v)
        if (x == 0.0) x = -x;
}
inline void flip_zeros(numeric::DenseMatrixDeclaration& d) { flip_zeros(d.values); }
inline void flip_zeros(problem::Domain& d) {
    // Only a point holds coordinates that can be edited here. Empty and unconstrained domains
    // carry just a dimension, and a set handle keeps its payload.
    if (auto* p = std::get_if<problem::PointDomain>(&d)) flip_zeros(p->coordinates);
}
inline void flip_zeros(std::vector<problem::Domain>& list) {
    for (auto& d : list) flip_zeros(d);
}
inline void flip_zeros(std::optional<double>& x) {
    if (x && *x == 0.0) *x = -*x;
}

// Writes every zero of the authored numbers (outside set payloads) with the other sign.
inline void flip_zero_signs(problem::ProblemDeclaration& d) {
    flip_zeros(d.state_times);
    if (d.model) {
        // The model is reached through a pointer to const that other copies of the declaration may
        // share. The change is made on a copy, which then replaces the pointer below, so those
        // other declarations keep their numbers.
        SystemModel model = *d.model;
        const auto flip_dynamics = [](model::DynamicsCoefficients& c) {
            flip_zeros(c.A);
            flip_zeros(c.B);
            flip_zeros(c.E);
            flip_zeros(c.offset);
        };
        const auto flip_observation = [](model::ObservationCoefficients& c) {
            flip_zeros(c.C);
            flip_zeros(c.Du);
            flip_zeros(c.Dw);
            flip_zeros(c.F);
            flip_zeros(c.offset);
        };
        if (auto* one = std::get_if<model::DynamicsCoefficients>(&model.dynamics.coefficients)) flip_dynamics(*one);
        else
            for (auto& c : std::get<1>(model.dynamics.coefficients)) flip_dynamics(c);
        for (auto& channel : model.observation) {
            if (auto* one = std::get_if<model::ObservationCoefficients>(&channel.coefficients)) flip_observation(*one);
            else
                for (auto& c : std::get<1>(channel.coefficients)) flip_observation(c);
        }
        d.model = std::make_shared<const SystemModel>(std::move(model));
    }
    if (auto* p = std::get_if<problem::PointInitial>(&d.initial)) flip_zeros(p->coordinates);
    else flip_zeros(std::get<problem::SetValuedInitial>(d.initial).domain);
    if (auto* c = std::get_if<problem::ContinuousControls>(&d.controls)) flip_zeros(c->stages);
    else if (auto* f = std::get_if<problem::FiniteControls>(&d.controls))
        for (auto& a : f->catalogue.actions) flip_zeros(a);
    else {
        auto& mixed = std::get<problem::MixedControls>(d.controls);
        flip_zeros(mixed.stages);
        for (auto& a : mixed.catalogue.actions) flip_zeros(a);
    }
    flip_zeros(d.states);
    if (d.temporal) {
        // Offsets and indices are integers and have no signed zero, so only the stored values are
        // touched.
        flip_zeros(d.temporal->matrix.values);
        for (auto& b : d.temporal->bounds) {
            flip_zeros(b.lower);
            flip_zeros(b.upper);
        }
    }
    if (d.external) {
        if (auto* k = std::get_if<problem::KnownExternal>(&*d.external))
            for (auto& s : k->stages) flip_zeros(s);
        else if (auto* s = std::get_if<problem::SetValuedExternal>(&*d.external)) flip_zeros(s->stages);
        else flip_zeros(std::get<problem::AdversarialExternal>(*d.external).stages);
    }
    if (auto* l = std::get_if<optimization::LinearDeclaration>(&d.objective)) {
        flip_zeros(l->coefficients);
        // No overload takes a plain double, so the scalar offsets are flipped in place. A
        // floating-point field newly added to the encoder needs a matching flip in this function,
        // or the zero-sign comparison would not cover it.
        if (l->offset == 0.0) l->offset = -l->offset;
    } else if (auto* q = std::get_if<optimization::QuadraticDeclaration>(&d.objective)) {
        flip_zeros(q->quadratic);
        flip_zeros(q->linear);
        if (q->offset == 0.0) q->offset = -q->offset;
    } else {
        auto& r = std::get<optimization::ResidualDeclaration>(d.objective);
        flip_zeros(r.map);
        flip_zeros(r.target);
    }
}

}  // namespace zkt::fuzz
