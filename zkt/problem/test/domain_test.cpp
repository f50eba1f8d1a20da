/*
 * Checks which domains check_domain accepts for a port of a given dimension, and which diagnostic
 * it gives otherwise. The stage path is passed in by the caller and opens each expected field
 * name, so the tests use short made-up paths. Cases with two faults settle the order of the
 * checks. Handles are damaged by editing a copy of a valid unit interval handle.
 */
#include "problem_fixtures.hpp"

#include <zkt/problem/domain.hpp>

namespace zkt::problem::test {
namespace {

// Shares the base class of set payloads but is not one of the native kinds, so opening it must
// fail although the pointer is not null.
class ForeignPayload final : public SetPayload {};

struct DomainCase {
    std::string name;
    Domain domain;
    std::uint64_t dimension;
    Rejection expected;
};

// The payload stays as it was and the envelope alone changes, which is the mismatch the metadata
// check has to find.
sets::SetHandle tampered_id() {
    sets::SetHandle handle = unit_interval();
    handle.id = "someone-else";
    return handle;
}

sets::SetHandle foreign_handle() {
    sets::SetHandle handle = unit_interval();
    handle.payload = std::make_shared<const ForeignPayload>();
    return handle;
}

// A point with too many coordinates reports its dimension before its NaN. The tampered handle is
// of dimension 1 against a port of 3, yet its envelope is reported, because a set is opened before
// its dimension is compared.
TEST(CheckDomain, RejectsInOrderWithThePathOfTheStage) {
    const std::vector<DomainCase> cases = {
        {"empty of another dimension", EmptyDomain{2}, 1,
         {DiagnosticCode::invalid_argument, "p[2].dimension", "Set ambient dimension must match the model port."}},
        {"unconstrained of another dimension", UnconstrainedDomain{0}, 1,
         {DiagnosticCode::invalid_argument, "p[2].dimension", "Set ambient dimension must match the model port."}},
        {"point too long, even with a NaN", PointDomain{{1.0, nan}}, 1,
         {DiagnosticCode::invalid_argument, "p[2].dimension", "Point dimension must match the model port."}},
        {"point with an infinity", PointDomain{{1.0, -inf}}, 2,
         {DiagnosticCode::invalid_argument, "p[2].point", "Point coordinates must be finite."}},
        {"foreign set payload", SetDomain{foreign_handle()}, 1,
         {DiagnosticCode::unsupported, "p[2].sets.handle.payload", "Payload is not native ZKT set data."}},
        {"stale envelope, wrong port too", SetDomain{tampered_id()}, 3,
         {DiagnosticCode::invalid_argument, "p[2].sets.handle.metadata",
          "SetHandle envelope does not match its immutable native payload."}},
        {"set of another dimension", SetDomain{unit_interval()}, 2,
         {DiagnosticCode::invalid_argument, "p[2].dimension", "Set ambient dimension must match the model port."}},
    };
    for (const DomainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check_domain(c.domain, c.dimension, "p[2]");
        expect_diagnostic(diagnostic_of(result), c.expected.code, c.expected.field, c.expected.message);
    }
}

// Dimension 0 is valid, including a point without coordinates. Negative zero and the smallest
// subnormal, 4.9e-324, are finite and must pass.
TEST(CheckDomain, AcceptsEveryAlternativeOfTheRightDimension) {
    EXPECT_EQ(check_domain(EmptyDomain{3}, 3, "p").index(), 0u);  // empty passes intake
    EXPECT_EQ(check_domain(UnconstrainedDomain{0}, 0, "p").index(), 0u);
    EXPECT_EQ(check_domain(PointDomain{{-0.0, 4.9e-324}}, 2, "p").index(), 0u);
    EXPECT_EQ(check_domain(PointDomain{{}}, 0, "p").index(), 0u);
    EXPECT_EQ(check_domain(SetDomain{unit_interval()}, 1, "p").index(), 0u);
}

// The hull has one vertex row and a 0 x 2 matrix of rays. The inequality form is not in this list;
// unit_interval covers it in the test above.
TEST(CheckDomain, EveryNativeRepresentationOpens) {
    const sets::SetMetadata meta{"s", 2, {}};
    const std::vector<sets::StoragePtr> stored = {
        std::get<0>(sets::make_vertex_hull(meta, {dense_handle(1, 2, {0, 0}), dense_handle(0, 2, {})})),
        std::get<0>(sets::make_empty_set(meta)),
        std::get<0>(sets::make_whole_space(meta)),
        std::get<0>(sets::make_single_point(meta, vector_handle({1, 2}))),
    };
    for (const auto& storage : stored) {
        EXPECT_EQ(check_domain(SetDomain{sets::make_handle(storage)}, 2, "p").index(), 0u);
        // The same set against a port of 1 must fail on its dimension, which shows that the
        // dimension was read from each kind of payload.
        expect_diagnostic(diagnostic_of(check_domain(SetDomain{sets::make_handle(storage)}, 1, "p")),
                          DiagnosticCode::invalid_argument, "p.dimension",
                          "Set ambient dimension must match the model port.");
    }
}

}  // namespace
}  // namespace zkt::problem::test
