// The set factories, make_handle and native_payload, against a reference model of the check
// order, plus the envelope rules: a faithful handle opens to the same storage, any altered field
// of the envelope is refused, and a foreign or missing payload is unsupported.

#include "fuzz_check.hpp"
#include "fuzz_decode.hpp"
#include "fuzz_input.hpp"

#include <zkt/sets/sets.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace zkt;
using namespace zkt::fuzz;
using sets::RepresentationKind;

// These constants are the model's side of the comparison: check_envelope and fuzz_one hold them
// against what the library returns, so a changed field path or message in the library has to be
// changed here too.
const Diagnostic empty_id = invalid_argument("sets.id", "Set identity must be nonempty.");
const Diagnostic label_count =
    invalid_argument("sets.labels", "Supply no labels or one label per ambient coordinate.");
const Diagnostic label_unique = invalid_argument("sets.labels", "Coordinate labels must be nonempty and unique.");
const Diagnostic h_shape =
    invalid_argument("sets.h.shape", "H matrices require ambient columns and one scalar per constraint row.");
const Diagnostic v_shape = invalid_argument("sets.v.shape", "Vertex and ray matrices require ambient columns.");
const Diagnostic point_shape =
    invalid_argument("sets.point.shape", "A single point requires one coordinate per ambient dimension.");
const Diagnostic affine = invalid_argument("sets.affine_dimension", "Affine dimension cannot exceed ambient dimension.");
const Diagnostic foreign = unsupported("sets.handle.payload", "Payload is not native ZKT set data.");
const Diagnostic envelope =
    invalid_argument("sets.handle.metadata", "SetHandle envelope does not match its immutable native payload.");

// Gives the first refusal in check order, or nothing when the metadata is acceptable. Order
// matters because one diagnostic is compared: an empty id together with one label for dimension 2
// gives empty_id, and the label count is not reached.
std::optional<Diagnostic> expected_metadata(const sets::SetMetadata& m) {
    if (m.id.empty()) return empty_id;
    // An empty label list passes whatever the dimension is. One label for dimension 2 stops here,
    // before uniqueness is looked at.
    if (!m.labels.empty() && m.labels.size() != m.ambient_dimension) return label_count;
    std::set<std::string> seen;
    // insert() reports false for a label already seen, so {"x", "x"} in dimension 2 passes the
    // count and fails at the second label.
    for (const std::string& label : m.labels)
        if (label.empty() || !seen.insert(label).second) return label_unique;
    return std::nullopt;
}

// The handle is tested first, so a null matrix counts as a wrong shape and cols() is not called on
// it.
bool has_cols(const numeric::MatrixHandle& m, std::uint64_t n) { return m && m.cols() == n; }

// Metadata refusals win over shape refusals, and shape refusals win over the affine claim. A case
// with several faults must therefore give the diagnostic of the earliest one.
std::optional<Diagnostic> expected_set(const SetCase& c) {
    if (auto d = expected_metadata(c.metadata)) return d;
    const std::uint64_t n = c.metadata.ambient_dimension;
    switch (c.kind) {
        case RepresentationKind::h_polyhedron: {
            const auto& h = c.h;
            // Both matrices must be present even if one has no rows, and each vector is as long as
            // its own matrix is high. In dimension 2, a 3 by 2 H with a 1 by 2 A needs h of length
            // 3 and b of length 1.
            if (!has_cols(h.H, n) || !has_cols(h.A, n) || !h.h || !h.b || h.h.size() != h.H.rows() ||
                h.b.size() != h.A.rows())
                return h_shape;
            break;
        }
        case RepresentationKind::vertex_hull:
            // Just the column counts are tied to the dimension. Row counts are left free, so a
            // hull without vertices is accepted here.
            if (!has_cols(c.v.V, n) || !has_cols(c.v.R, n)) return v_shape;
            break;
        case RepresentationKind::single_point:
            if (!c.point || c.point.size() != n) return point_shape;
            break;
        // The remaining kinds have no coefficients to check, but they still go on to the affine
        // claim below.
        default: break;
    }
    // A claim equal to the ambient dimension passes: in dimension 2 a claim of 2 is accepted and 3
    // is refused. Claims of another kind are not compared with the dimension at all.
    if (c.claim && c.claim->kind == 1 && n < c.claim->affine_dimension) return affine;
    return std::nullopt;
}

std::string_view expected_name(RepresentationKind kind) {
    switch (kind) {
        case RepresentationKind::h_polyhedron: return "zkt.polyhedron.h";
        case RepresentationKind::vertex_hull: return "zkt.polyhedron.v";
        case RepresentationKind::empty_set: return "zkt.set.empty";
        case RepresentationKind::whole_space: return "zkt.set.whole_space";
        case RepresentationKind::single_point: return "zkt.set.point";
    }
    // Reached by a value without a case above; the empty name then matches none of the five names.
    return {};
}

// A payload that is not the library's own set data.
struct ForeignPayload final : SetPayload {};

// Takes storage that fuzz_one has already accepted, checks that its untouched handle opens, then
// changes at most one envelope field or the payload and checks the answer of both opening
// functions.
void check_envelope(FuzzInput& in, const sets::StoragePtr& storage) {
    const sets::SetHandle handle = sets::make_handle(storage);
    ZKT_FUZZ_REQUIRE(handle.id == storage->header.id);
    ZKT_FUZZ_REQUIRE(handle.ambient_dimension == storage->header.ambient_dimension);
    ZKT_FUZZ_REQUIRE(handle.representation_name == storage->header.representation_name);
    ZKT_FUZZ_REQUIRE(handle.revision_major == 1 && handle.revision_minor == 1 && handle.representation_version == 0);

    const auto opened = sets::native_payload(handle);
    // Pointers are compared, not contents, so a payload that was rebuilt with equal data would
    // fail.
    ZKT_FUZZ_REQUIRE(opened.index() == 0 && std::get<0>(opened) == storage);
    const auto viewed = sets::native_payload_view(handle);
    ZKT_FUZZ_REQUIRE(viewed.index() == 0 && std::get<0>(viewed) == storage.get());

    // The change is made on a copy because the original handle is needed below to tell whether
    // anything really changed.
    sets::SetHandle altered = handle;
    std::optional<Diagnostic> expected = envelope;
    switch (in.byte() % 8) {
        case 0: altered.id = in.text({"unit-control", "box", "target", ""}); break;
        case 1: altered.ambient_dimension = in.size(4); break;
        // The drawn name can be the one the handle already has, so this case does not always
        // produce a mismatch.
        case 2: altered.representation_name = std::string(expected_name(static_cast<RepresentationKind>(in.byte() % 5))); break;
        case 3: altered.revision_major = in.enum_value(3); break;
        case 4: altered.revision_minor = in.enum_value(3); break;
        case 5: altered.representation_version = in.enum_value(2); break;
        case 6:
            altered.payload = in.flag() ? std::shared_ptr<const SetPayload>{} : std::make_shared<const ForeignPayload>();
            if (in.flag()) altered.id += "?";  // the payload check comes first
            expected = foreign;
            break;
        default: break;
    }
    // A draw may give back the old value, such as revision 1 for revision 1, and the default case
    // changes nothing. The handle must then still open, so the expected refusal is dropped. The
    // payload case is left alone because its expectation is foreign, not envelope.
    if (expected == envelope && altered == handle) expected.reset();
    const auto reopened = sets::native_payload(altered);
    const auto reviewed = sets::native_payload_view(altered);
    if (expected) {
        // Index 1 holds the diagnostic and index 0 the opened payload. Both functions must refuse
        // with the same diagnostic.
        ZKT_FUZZ_REQUIRE(reopened.index() == 1 && reviewed.index() == 1);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(reopened), *expected);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(reviewed), *expected);
    } else {
        ZKT_FUZZ_REQUIRE(reopened.index() == 0 && reviewed.index() == 0);
    }
}

void fuzz_one(FuzzInput& in) {
    const std::uint64_t dimension = in.below_or(3);
    const SetCase c = decode_set_case(in, dimension);

    const auto metadata_check = sets::check_metadata(c.metadata);
    const std::optional<Diagnostic> expected_meta = expected_metadata(c.metadata);
    // The metadata check is tested by itself first, so a disagreement there shows up before
    // make_set mixes it with shape and claim refusals.
    ZKT_FUZZ_REQUIRE(metadata_check.index() == (expected_meta ? 1U : 0U));
    if (expected_meta) ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(metadata_check), *expected_meta);

    const auto result = make_set(c);
    const std::optional<Diagnostic> expected = expected_set(c);
    if (expected) {
        ZKT_FUZZ_REQUIRE(result.index() == 1);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(result), *expected);
        // A refused set has no storage, so nothing below can be checked.
        return;
    }
    // Printed before the requirement fails, so that the report shows which diagnostic the model
    // did not foresee.
    if (result.index() == 1) print_diagnostic("unexpected", std::get<1>(result));
    ZKT_FUZZ_REQUIRE(result.index() == 0);
    const sets::StoragePtr& storage = std::get<0>(result);
    ZKT_FUZZ_REQUIRE(storage != nullptr);
    const sets::SetHeader& header = storage->header;
    ZKT_FUZZ_REQUIRE(header.id == c.metadata.id && header.ambient_dimension == c.metadata.ambient_dimension &&
                     header.labels == c.metadata.labels);
    ZKT_FUZZ_REQUIRE(header.representation_name == expected_name(c.kind));
    ZKT_FUZZ_REQUIRE(header.revision_major == 1 && header.revision_minor == 1 && header.representation_version == 0);
    ZKT_FUZZ_REQUIRE(sets::kind(storage->representation) == c.kind);
    ZKT_FUZZ_REQUIRE(storage->affine_dimension.has_value() == c.claim.has_value());
    if (c.claim) {
        ZKT_FUZZ_REQUIRE(storage->affine_dimension->reserved == 0);
        ZKT_FUZZ_REQUIRE(storage->affine_dimension->claim.affine_dimension == c.claim->affine_dimension &&
                         storage->affine_dimension->claim.kind == c.claim->kind);
    }
    // The coefficient handles are shared, never copied.
    if (const auto* h = std::get_if<sets::HPolyhedronData>(&storage->representation)) {
        ZKT_FUZZ_REQUIRE(h->H.storage() == c.h.H.storage() && h->h.storage() == c.h.h.storage() &&
                         h->A.storage() == c.h.A.storage() && h->b.storage() == c.h.b.storage());
    } else if (const auto* v = std::get_if<sets::VertexHullData>(&storage->representation)) {
        ZKT_FUZZ_REQUIRE(v->V.storage() == c.v.V.storage() && v->R.storage() == c.v.R.storage());
    } else if (const auto* p = std::get_if<sets::SinglePointData>(&storage->representation)) {
        ZKT_FUZZ_REQUIRE(p->point.storage() == c.point.storage());
    }
    const auto shared_header = sets::metadata(storage);
    ZKT_FUZZ_REQUIRE(shared_header && *shared_header == header);
    check_envelope(in, storage);
}

}  // namespace

// A new FuzzInput starts at the first byte for each call, so the bytes alone fix the case. Draws
// happen in program order: the dimension, the set, then the envelope change. Adding or moving a
// draw changes what existing corpus inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_case([&] {
        FuzzInput in(data, size);
        fuzz_one(in);
    });
}
