// The five factories: rejection tables in documented order, and what they store.
#include "set_fixtures.hpp"

#include <functional>
#include <optional>
#include <type_traits>

namespace zkt::sets::test {
namespace {

// One row of a rejection table. The factory call is deferred, so it runs inside expect_rejections,
// where the row's name is already on the trace.
struct FactoryCase {
    std::string name;
    std::function<Result<StoragePtr>()> make;
    Diagnostic expected;
};

// Runs the rows in order and compares the whole diagnostic, not just its code, so a reworded
// message fails too.
void expect_rejections(const std::vector<FactoryCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = c.make();
        // Rules out null before the dereference below. A fatal assertion returns from this helper,
        // so a row that is wrongly accepted also keeps the later rows from running, while a merely
        // different diagnostic does not.
        ASSERT_NE(diagnostic_of(made), nullptr);
        EXPECT_EQ(*diagnostic_of(made), c.expected);
    }
}

// ---- H-polyhedron ----

const Diagnostic h_shape = invalid("sets.h.shape", "H matrices require ambient columns and one scalar per constraint row.");

// Takes the data by value, so the caller's original stays intact and can serve as the base for
// many rows. The std::function parameter gives the generic lambdas at the call sites their
// argument type, HPolyhedronData&.
HPolyhedronData with(HPolyhedronData data, std::function<void(HPolyhedronData&)> change) {
    change(data);
    return data;
}

// Rows that break several rules at once pin down the order of the checks. The first has an empty
// id, a two-column H in dimension 1 and a claim of 5, and must report only the id.
TEST(MakeHPolyhedron, RejectsInDocumentedOrder) {
    // Returns a closure that holds its own copies of the arguments, because the temporaries
    // written in a row are gone by the time the factory runs.
    const auto h = [](SetMetadata m, HPolyhedronData d, std::optional<AffineDimensionClaim> c = std::nullopt) {
        return [=] { return make_h_polyhedron(m, d, c); };
    };
    const auto good = unit_interval();
    // Two rows still match the two entries of h, so in dimension 1 the column count is the only
    // fault.
    const auto wrong_h_columns = with(good, [](auto& d) { d.H = zeros(2, 2); });
    // Single-fault rows adjust the neighbouring fields so that nothing else is wrong. For H with
    // too few columns, A becomes 0 by 2 to fit dimension 2, leaving only H's one column at fault;
    // for A with wrong columns, b gets one entry to match A's one row. The rows for b work both
    // ways: an entry where A has no rows, and a row of A without an entry. A default-constructed
    // handle stands for a missing matrix or vector and gives the same shape diagnostic.
    expect_rejections({
        {"metadata first, unchanged", h(meta("", 1), wrong_h_columns, claim(5, 1)), empty_id},
        {"label count before shape", h(meta("u", 1, {"a", "b"}), wrong_h_columns), label_count},
        {"bad label before shape", h(meta("u", 2, {"a", "a"}), wrong_h_columns), bad_label},
        {"H with too few columns", h(meta("u", 2), with(good, [](auto& d) { d.A = zeros(0, 2); })), h_shape},
        {"H with too many columns", h(meta("u", 1), wrong_h_columns), h_shape},
        {"A with wrong columns", h(meta("u", 1), with(good, [](auto& d) { d.A = zeros(1, 2); d.b = vector({0}); })),
         h_shape},
        {"h with one entry too many", h(meta("u", 1), with(good, [](auto& d) { d.h = vector({1, 0, 3}); })),
         h_shape},
        {"h with one entry too few", h(meta("u", 1), with(good, [](auto& d) { d.h = vector({1}); })), h_shape},
        {"b with an entry for no row", h(meta("u", 1), with(good, [](auto& d) { d.b = vector({0}); })), h_shape},
        {"b missing an entry", h(meta("u", 1), with(good, [](auto& d) { d.A = zeros(1, 1); })), h_shape},
        {"missing H", h(meta("u", 1), with(good, [](auto& d) { d.H = {}; })), h_shape},
        {"missing h", h(meta("u", 1), with(good, [](auto& d) { d.h = {}; })), h_shape},
        {"missing A", h(meta("u", 1), with(good, [](auto& d) { d.A = {}; })), h_shape},
        {"missing b", h(meta("u", 1), with(good, [](auto& d) { d.b = {}; })), h_shape},
        {"shape before the claim", h(meta("u", 1), wrong_h_columns, claim(2, 1)), h_shape},
        {"claim above the ambient dimension", h(meta("u", 1), good, claim(2, 1)), affine_too_large},
    });
}

// A claim of 1 in dimension 1 sits exactly on the limit, so it is accepted and must come back
// unchanged.
TEST(MakeHPolyhedron, StoresHeaderClaimAndSharedHandles) {
    const auto data = unit_interval();
    const auto made = make_h_polyhedron(meta("unit-control", 1, {"u"}), data, claim(1, 1));
    const auto& s = stored(made);
    // Positional in SetHeader's order: id, ambient dimension, name, revision 1.1, representation
    // version 0, labels.
    EXPECT_EQ(s.header, (SetHeader{"unit-control", 1, "zkt.polyhedron.h", 1, 1, 0, {"u"}}));
    ASSERT_TRUE(s.affine_dimension.has_value());
    EXPECT_EQ(*s.affine_dimension, (StoredAffineDimensionClaim{claim(1, 1), 0}));
    ASSERT_EQ(kind(s.representation), RepresentationKind::h_polyhedron);
    // The byte is the variant index and goes into the canonical encoding. Checking the number as
    // well as the enumerator catches a reordering of both the variant and the enum, which the kind
    // check alone would let through.
    EXPECT_EQ(kind_byte(s.representation), 0);
    const auto& stored_data = std::get<HPolyhedronData>(s.representation);
    // Shared, not copied: the very same coefficient records.
    EXPECT_EQ(stored_data.H.storage(), data.H.storage());
    // Equal storage pointers are a stronger test than equal values, since a deep copy would pass
    // the latter.
    EXPECT_EQ(stored_data.h.storage(), data.h.storage());
    EXPECT_EQ(stored_data.A.storage(), data.A.storage());
    EXPECT_EQ(stored_data.b.storage(), data.b.storage());
}

// Covers inputs near the limits that must still be accepted; index 0 of the Result is the stored
// set, index 1 the diagnostic.
TEST(MakeHPolyhedron, AcceptsEdgeShapesAndUncheckedClaims) {
    // Equality rows only, and a zero-dimensional set with no rows at all.
    EXPECT_EQ(make_h_polyhedron(meta("e", 2), {zeros(0, 2), vector({}), matrix(1, 2, {1, 1}), vector({3})}).index(),
              0u);
    // With ambient dimension 0 a matrix of zero columns has the right width, and no rows call for
    // no scalars.
    EXPECT_EQ(make_h_polyhedron(meta("z", 0), {zeros(0, 0), vector({}), zeros(0, 0), vector({})}).index(), 0u);

    // A claim equal to the ambient dimension passes; kinds other than 1 are kept as given.
    EXPECT_EQ(make_h_polyhedron(meta("u", 1), unit_interval(), claim(1, 1)).index(), 0u);
    // The value 7 exceeds the ambient dimension 1, but kind 0 is not compared with it. The
    // comparison below covers the support too, so the provenance must survive storage.
    const AffineDimensionClaim odd{7, 0, SymbolicProvenance{"src", "ref"}};
    const auto made = make_h_polyhedron(meta("u", 1), unit_interval(), odd);
    const auto& s = stored(made);
    ASSERT_TRUE(s.affine_dimension.has_value());
    EXPECT_EQ(s.affine_dimension->claim, odd);
    EXPECT_EQ(s.affine_dimension->reserved, 0u);
    // A negative kind is let through in the same way, even with 9 claimed in dimension 1.
    EXPECT_EQ(make_h_polyhedron(meta("u", 1), unit_interval(), claim(9, -1)).index(), 0u);

    // Without a claim the optional stays empty rather than holding a zero claim, which would be a
    // different statement about the set.
    EXPECT_FALSE(stored(make_h_polyhedron(meta("u", 1), unit_interval())).affine_dimension.has_value());
}

// ---- vertex hull ----

const Diagnostic v_shape = invalid("sets.v.shape", "Vertex and ray matrices require ambient columns.");

// Same scheme as for the H-polyhedron: combined faults show the order, single faults show each
// shape rule.
TEST(MakeVertexHull, RejectsInDocumentedOrder) {
    const auto v = [](SetMetadata m, VertexHullData d, std::optional<AffineDimensionClaim> c = std::nullopt) {
        return [=] { return make_vertex_hull(m, d, c); };
    };
    // Two vertices in dimension 1 and no rays. The ray matrix has no rows but still carries its
    // one column, as the shape check demands.
    const VertexHullData good{matrix(2, 1, {0, 1}), zeros(0, 1)};
    const VertexHullData wrong_v{zeros(2, 2), zeros(0, 1)};
    // The column rule holds even for a matrix without rows: 0 by 0 fails in dimension 1, where 0
    // by 1 passes. In the row with too few columns, R is 0 by 3 and fits dimension 3, so the
    // two-column V alone is at fault.
    expect_rejections({
        {"metadata first, unchanged", v(meta("", 1), wrong_v, claim(5, 1)), empty_id},
        {"label count before shape", v(meta("s", 1, {"a", "b"}), wrong_v), label_count},
        {"bad label before shape", v(meta("s", 2, {"", "b"}), wrong_v), bad_label},
        {"V with too many columns", v(meta("s", 1), wrong_v), v_shape},
        {"V with too few columns", v(meta("s", 3), {zeros(2, 2), zeros(0, 3)}), v_shape},
        {"R with wrong columns", v(meta("s", 1), {good.V, zeros(1, 2)}), v_shape},
        {"empty V still needs ambient columns", v(meta("s", 1), {zeros(0, 0), zeros(0, 1)}), v_shape},
        {"empty R still needs ambient columns", v(meta("s", 1), {good.V, zeros(0, 0)}), v_shape},
        {"missing V", v(meta("s", 1), {{}, good.R}), v_shape},
        {"missing R", v(meta("s", 1), {good.V, {}}), v_shape},
        {"shape before the claim", v(meta("s", 1), wrong_v, claim(2, 1)), v_shape},
        {"claim above the ambient dimension", v(meta("s", 1), good, claim(2, 1)), affine_too_large},
    });
}

// Also accepts hulls lacking vertices, rays or both, provided the matrices keep the ambient column
// count.
TEST(MakeVertexHull, StoresBothGeneratorMatricesSharedIncludingEmptyOnes) {
    const VertexHullData data{matrix(2, 2, {0, 0, 1, 1}), matrix(1, 2, {0, 1})};
    const auto made = make_vertex_hull(meta("hull", 2, {"x", "y"}), data);
    const auto& s = stored(made);
    EXPECT_EQ(s.header, (SetHeader{"hull", 2, "zkt.polyhedron.v", 1, 1, 0, {"x", "y"}}));
    ASSERT_EQ(kind(s.representation), RepresentationKind::vertex_hull);
    // Index 1 in SetRepresentation; see the H-polyhedron test for why the number is pinned.
    EXPECT_EQ(kind_byte(s.representation), 1);
    const auto& hull = std::get<VertexHullData>(s.representation);
    EXPECT_EQ(hull.V.storage(), data.V.storage());
    EXPECT_EQ(hull.R.storage(), data.R.storage());

    // No vertices and no rays is a valid (empty) hull; membership refutes points against it.
    EXPECT_EQ(make_vertex_hull(meta("none", 3), {zeros(0, 3), zeros(0, 3)}).index(), 0u);
    // Rays only, and a kind-1 claim equal to the ambient dimension.
    EXPECT_EQ(make_vertex_hull(meta("cone", 2), {zeros(0, 2), matrix(1, 2, {1, 0})}, claim(2, 1)).index(), 0u);
}

// ---- empty set and whole space ----

TEST(MakeEmptySetAndWholeSpace, RejectMetadataThenClaim) {
    using Factory = Result<StoragePtr> (*)(const SetMetadata&, const std::optional<AffineDimensionClaim>&);
    // Both factories have the same signature, so one table serves both through a function pointer.
    for (Factory factory : {&make_empty_set, &make_whole_space}) {
        // Default arguments are not part of a function pointer's type, so the lambda supplies the
        // missing claim itself.
        const auto f = [factory](SetMetadata m, std::optional<AffineDimensionClaim> c = std::nullopt) {
            return [=] { return factory(m, c); };
        };
        // With no shape check in between, the claim follows the metadata directly. The second row
        // has one label for two coordinates and a claim of 5 in dimension 2, and the label fault
        // must win.
        expect_rejections({
            {"metadata first, unchanged", f(meta("", 1), claim(5, 1)), empty_id},
            {"label count before the claim", f(meta("s", 2, {"a"}), claim(5, 1)), label_count},
            {"bad label", f(meta("s", 2, {"a", "a"})), bad_label},
            {"claim above the ambient dimension", f(meta("s", 1), claim(2, 1)), affine_too_large},
        });
    }
}

TEST(MakeEmptySetAndWholeSpace, StoreTheirKindAndName) {
    // A claim of 0 lies within dimension 2 and is stored; the factory compares it only with the
    // ambient dimension.
    const auto empty = make_empty_set(meta("nothing", 2, {"x", "y"}), claim(0, 1));
    const auto& e = stored(empty);
    EXPECT_EQ(e.header, (SetHeader{"nothing", 2, "zkt.set.empty", 1, 1, 0, {"x", "y"}}));
    EXPECT_EQ(kind(e.representation), RepresentationKind::empty_set);
    EXPECT_EQ(kind_byte(e.representation), 2);
    EXPECT_TRUE(e.affine_dimension.has_value());

    const auto whole = make_whole_space(meta("all", 3));
    const auto& w = stored(whole);
    EXPECT_EQ(w.header, (SetHeader{"all", 3, "zkt.set.whole_space", 1, 1, 0, {}}));
    EXPECT_EQ(kind(w.representation), RepresentationKind::whole_space);
    EXPECT_EQ(kind_byte(w.representation), 3);
    EXPECT_FALSE(w.affine_dimension.has_value());

    // Dimension 0 is a valid ambient space here, and no labels are needed for it.
    EXPECT_EQ(make_whole_space(meta("r0", 0)).index(), 0u);
}

// ---- single point ----

const Diagnostic point_shape =
    invalid("sets.point.shape", "A single point requires one coordinate per ambient dimension.");

// The shape rule is an exact count, so one coordinate too few and one too many both appear.
TEST(MakeSinglePoint, RejectsInDocumentedOrder) {
    const auto p = [](SetMetadata m, numeric::VectorHandle x, std::optional<AffineDimensionClaim> c = std::nullopt) {
        return [=] { return make_single_point(m, x, c); };
    };
    // The claim rows use 3 in dimension 2. With one coordinate the shape fault is reported first;
    // with two coordinates the shape passes and the claim is reached. A null handle counts as a
    // shape fault, not as an empty vector.
    expect_rejections({
        {"metadata first, unchanged", p(meta("", 2), vector({1}), claim(5, 1)), empty_id},
        {"label count before shape", p(meta("s", 2, {"a"}), vector({1})), label_count},
        {"bad label before shape", p(meta("s", 2, {"a", ""}), vector({1})), bad_label},
        {"one coordinate too few", p(meta("s", 2), vector({1})), point_shape},
        {"one coordinate too many", p(meta("s", 2), vector({1, 2, 3})), point_shape},
        {"no coordinates in dimension 1", p(meta("s", 1), vector({})), point_shape},
        {"missing point", p(meta("s", 2), numeric::VectorHandle{}), point_shape},
        {"shape before the claim", p(meta("s", 2), vector({1}), claim(3, 1)), point_shape},
        {"claim above the ambient dimension", p(meta("s", 2), vector({1, 2}), claim(3, 1)), affine_too_large},
    });
}

TEST(MakeSinglePoint, StoresThePointShared) {
    const auto point = vector({0.5, -2.0});
    const auto made = make_single_point(meta("p", 2), point);
    const auto& s = stored(made);
    EXPECT_EQ(s.header, (SetHeader{"p", 2, "zkt.set.point", 1, 1, 0, {}}));
    ASSERT_EQ(kind(s.representation), RepresentationKind::single_point);
    EXPECT_EQ(kind_byte(s.representation), 4);
    // The point is held by the same vector record the caller passed in, so its coordinates are not
    // duplicated.
    EXPECT_EQ(std::get<SinglePointData>(s.representation).point.storage(), point.storage());

    // In dimension 0 an empty vector has exactly the required number of coordinates.
    EXPECT_EQ(make_single_point(meta("origin", 0), vector({})).index(), 0u);
}

// ---- reads ----

TEST(StorageReads, MetadataSharesOwnershipAndRepresentationSharesHandles) {
    const auto data = unit_interval();
    // Not const, because the result is overwritten below to release the pointer it holds.
    auto made = make_h_polyhedron(meta("u", 1, {"u"}), data);
    ASSERT_EQ(made.index(), 0u);
    StoragePtr storage = std::get<0>(made);

    // Copying the representation copies handles only, so the matrix record below is still the
    // caller's.
    const auto copy = representation(*storage);
    ASSERT_EQ(kind(copy), RepresentationKind::h_polyhedron);
    EXPECT_EQ(std::get<HPolyhedronData>(copy).H.storage(), data.H.storage());

    const std::shared_ptr<const SetHeader> header = metadata(storage);
    // The same address shows that metadata aliases the stored header instead of copying it.
    EXPECT_EQ(header.get(), &storage->header);
    // The header keeps the whole record alive once every other owner is gone.
    const std::weak_ptr<const detail::Storage> watch = storage;
    // Switching the Result to its diagnostic alternative destroys its StoragePtr. After the reset
    // on the next line, header is the only owner left.
    made = Diagnostic{};
    storage.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(header->id, "u");
    EXPECT_EQ(header->labels, std::vector<std::string>{"u"});
}

// Native set data exists only as the factories made it: no one else can make the key its
// constructor asks for, and a record cannot be copied (and then altered) into a new one.
static_assert(!std::is_default_constructible_v<detail::StorageKey>);
// The three data arguments alone are not enough; the constructor also needs a StorageKey.
static_assert(!std::is_constructible_v<detail::Storage, SetHeader, std::optional<StoredAffineDimensionClaim>,
                                       SetRepresentation>);
// The deleted copy constructor suppresses the implicit move constructor, so an attempted move
// selects the deleted copy and is rejected as well.
static_assert(!std::is_copy_constructible_v<detail::Storage> && !std::is_move_constructible_v<detail::Storage>);

}  // namespace
}  // namespace zkt::sets::test
