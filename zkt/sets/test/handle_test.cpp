// make_handle and native_payload: the envelope repeats the storage, and opening a handle
// proves the payload is native and still described by its envelope.
#include "set_fixtures.hpp"

#include <functional>

namespace zkt::sets::test {
namespace {

// These repeat the texts in handle.cpp word for word. Whole diagnostics are compared, so a change
// there must be made here too.
const Diagnostic foreign_payload{DiagnosticCode::unsupported, "sets.handle.payload",
                                 "Payload is not native ZKT set data."};
const Diagnostic envelope_mismatch =
    invalid("sets.handle.metadata", "SetHandle envelope does not match its immutable native payload.");

// Some other library's set data.
struct ForeignPayload final : SetPayload {
    // Never consulted when a handle is opened: the type test rejects the payload before any field
    // is read.
    std::string id = "u";
};

// Holds one valid storage and its envelope, built anew for each test, so a test may reset or alter
// them freely.
class SetHandleTest : public ::testing::Test {
protected:
    // Must stay declared before handle, whose initializer reads it; members are initialized in
    // declaration order.
    StoragePtr storage = std::get<0>(make_h_polyhedron(meta("unit-control", 1, {"u"}), unit_interval()));
    SetHandle handle = make_handle(storage);

    // Both ways of opening a handle must agree on success and on the diagnostic.
    static void expect_rejected(const SetHandle& h, const Diagnostic& expected) {
        // Both results are checked against the same expected diagnostic, so the two forms cannot
        // drift apart.
        const auto owning = native_payload(h);
        ASSERT_NE(diagnostic_of(owning), nullptr);
        EXPECT_EQ(*diagnostic_of(owning), expected);
        const auto view = native_payload_view(h);
        ASSERT_NE(diagnostic_of(view), nullptr);
        EXPECT_EQ(*diagnostic_of(view), expected);
    }
};

TEST_F(SetHandleTest, MakeHandleRepeatsTheStorageExactly) {
    // Positional in SetHandle's order, with the payload before the id. Comparing the payload
    // compares pointers, so it must be the same storage object.
    EXPECT_EQ(handle, (SetHandle{1, "zkt.polyhedron.h", 1, 1, 0, storage, "unit-control"}));
}

TEST_F(SetHandleTest, OpensSharingOwnershipWithThePayload) {
    const auto opened = native_payload(handle);
    ASSERT_EQ(opened.index(), 0u);
    EXPECT_EQ(std::get<0>(opened), storage);
    // Taken while opened is still alive, so its share is already counted and one more opening must
    // add exactly one.
    const long before = storage.use_count();
    {
        const StoragePtr again = std::get<0>(native_payload(handle));
        EXPECT_EQ(storage.use_count(), before + 1);
    }
    const auto view = native_payload_view(handle);
    ASSERT_EQ(view.index(), 0u);
    // The view is the bare pointer to the same storage and leaves the lifetime to the handle.
    EXPECT_EQ(std::get<0>(view), storage.get());

    // A copied handle opens too; the payload outlives the factory's pointer.
    const SetHandle copy = handle;
    storage.reset();
    handle = SetHandle{};
    const auto still = native_payload(copy);
    ASSERT_EQ(still.index(), 0u);
    EXPECT_EQ(std::get<0>(still)->header.id, "unit-control");
}

// Each row changes one field and leaves the rest matching, so dropping any single comparison from
// envelope_failure makes a row fail.
TEST_F(SetHandleTest, EveryAlteredEnvelopeFieldIsAMismatch) {
    // The altered id swaps its last letter for a digit of the same length, so a length check would
    // not notice. The swapped payload is a whole space with the same id, dimension, revision and
    // version, so only the representation name gives it away.
    const std::vector<std::pair<std::string, std::function<void(SetHandle&)>>> alterations = {
        {"id", [](SetHandle& h) { h.id = "unit-contro1"; }},
        {"id emptied", [](SetHandle& h) { h.id.clear(); }},
        {"ambient dimension", [](SetHandle& h) { h.ambient_dimension = 2; }},
        {"ambient dimension zero", [](SetHandle& h) { h.ambient_dimension = 0; }},
        {"representation name", [](SetHandle& h) { h.representation_name = "zkt.polyhedron.v"; }},
        {"revision major", [](SetHandle& h) { h.revision_major = 2; }},
        {"revision minor", [](SetHandle& h) { h.revision_minor = 0; }},
        {"representation version", [](SetHandle& h) { h.representation_version = -1; }},
        {"payload swapped for other native data",
         [](SetHandle& h) { h.payload = std::get<0>(make_whole_space(meta("unit-control", 1))); }},
    };
    for (const auto& [name, alter] : alterations) {
        SCOPED_TRACE(name);
        // A fresh copy per row keeps the alterations from piling up.
        SetHandle altered = handle;
        alter(altered);
        expect_rejected(altered, envelope_mismatch);
    }
}

TEST_F(SetHandleTest, ForeignOrMissingPayloadIsUnsupportedEvenWithAMatchingEnvelope) {
    SetHandle foreign = handle;
    // The envelope still matches the original storage in every field, so the rejection can only
    // come from the payload's type.
    foreign.payload = std::make_shared<const ForeignPayload>();
    expect_rejected(foreign, foreign_payload);

    // The payload check comes first: a foreign payload with an altered envelope is still code 1.
    foreign.id = "other";
    expect_rejected(foreign, foreign_payload);

    SetHandle missing = handle;
    missing.payload.reset();
    expect_rejected(missing, foreign_payload);
    // A default handle and one made from a null storage both carry no payload. They therefore get
    // the same diagnostic as a foreign one, not the mismatch.
    expect_rejected(SetHandle{}, foreign_payload);
    expect_rejected(make_handle(nullptr), foreign_payload);
}

TEST_F(SetHandleTest, LabelsAreNotPartOfTheEnvelope) {
    // Same id, dimension and format with other labels: the envelope still matches.
    const auto relabelled = std::get<0>(make_h_polyhedron(meta("unit-control", 1, {"v"}), unit_interval()));
    // The envelope was made from the storage labelled u, while the payload put in here is labelled
    // v.
    SetHandle h = handle;
    h.payload = relabelled;
    EXPECT_EQ(native_payload(h).index(), 0u);
}

TEST(SetHandle, EveryKindRoundTrips) {
    // Listed in RepresentationKind order, because the loop uses the position as the expected kind
    // byte: the vertex hull at position 1 must report 1. A new kind belongs at its own index.
    const std::vector<StoragePtr> sets = {
        std::get<0>(make_h_polyhedron(meta("h", 1), unit_interval())),
        std::get<0>(make_vertex_hull(meta("v", 1), {matrix(1, 1, {2}), zeros(0, 1)})),
        std::get<0>(make_empty_set(meta("e", 4))),
        std::get<0>(make_whole_space(meta("w", 4))),
        std::get<0>(make_single_point(meta("p", 2), vector({1, 2}))),
    };
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i]->header.representation_name);
        const SetHandle h = make_handle(sets[i]);
        EXPECT_EQ(h.representation_name, sets[i]->header.representation_name);
        EXPECT_EQ(h.ambient_dimension, sets[i]->header.ambient_dimension);
        const auto opened = native_payload(h);
        ASSERT_EQ(opened.index(), 0u);
        EXPECT_EQ(kind_byte(std::get<0>(opened)->representation), i);
    }
}

}  // namespace
}  // namespace zkt::sets::test
