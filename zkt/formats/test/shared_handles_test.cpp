// Sets read with equal small numbers share one handle for them; numbers that differ in a single
// bit (a signed zero) do not; sharing never changes what is read, refused or identified.

#include "documents.hpp"
#include "sample_problems.hpp"

#include <zkt/formats/formats.hpp>
#include <zkt/sets/sets.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

namespace zkt::formats::test {
namespace {

const sets::HPolyhedronData& h_of(const problem::Domain& domain) {
    const sets::SetHandle& handle = std::get<problem::SetDomain>(domain).handle;
    const auto opened = sets::native_payload_view(handle);
    return std::get<sets::HPolyhedronData>(std::get<0>(opened)->representation);
}

std::string with_states(const std::string& first, const std::string& second) {
    return with(base_document, R"("states":[{"unconstrained":1},{"unconstrained":1}])",
                "\"states\":[" + first + "," + second + "]");
}

std::string h_polyhedron(const std::string& id, const std::string& H, const std::string& h) {
    return R"({"set":{"id":")" + id + R"(","dimension":1,"h_polyhedron":{"H":)" + H + R"(,"h":)" + h + "}}}";
}

std::string box(const std::string& id, const std::string& lower, const std::string& upper) {
    return R"({"set":{"id":")" + id + R"(","dimension":1,"box":{"lower":)" + lower + R"(,"upper":)" + upper + "}}}";
}

ProblemFile read_ok(const std::string& text) {
    auto read = read_problem(text, {});
    EXPECT_EQ(read.index(), 0U) << (read.index() == 1 ? describe(std::get<1>(read)) : "");
    return read.index() == 0 ? std::get<0>(std::move(read)) : ProblemFile{};
}

TEST(SharedHandles, EqualNumbersShareOneHandleAndUnequalOnesDoNot) {
    const std::string as_object = R"({"rows":2,"cols":1,"values":[1,-1]})";
    const ProblemFile file =
        read_ok(with_states(h_polyhedron("a", "[[1],[-1]]", "[1,2]"), h_polyhedron("b", as_object, "[1,3]")));
    const auto& a = h_of(file.declaration.states[0]);
    const auto& b = h_of(file.declaration.states[1]);
    EXPECT_EQ(a.H.storage(), b.H.storage());  // the same rows, written either way
    EXPECT_NE(a.h.storage(), b.h.storage());
    EXPECT_EQ(a.A.storage(), b.A.storage());  // no equalities: the empty ones of dimension 1
    EXPECT_EQ(a.b.storage(), b.b.storage());
    EXPECT_EQ(b.h.at(1), 3.0);

    const ProblemFile zeros = read_ok(with_states(h_polyhedron("a", "[[0],[1]]", "[0,1]"),
                                                  h_polyhedron("b", "[[-0.0],[1]]", "[-0.0,1]")));
    EXPECT_NE(h_of(zeros.declaration.states[0]).H.storage(), h_of(zeros.declaration.states[1]).H.storage());
    EXPECT_NE(h_of(zeros.declaration.states[0]).h.storage(), h_of(zeros.declaration.states[1]).h.storage());
    EXPECT_TRUE(std::signbit(h_of(zeros.declaration.states[1]).H.at(0, 0)));

    // Boxes share their rows and ends with each other and with H-polyhedra of the same numbers.
    const ProblemFile boxes = read_ok(with_states(box("a", "[-2]", "[2]"), h_polyhedron("b", "[[1],[-1]]", "[2,2]")));
    EXPECT_EQ(h_of(boxes.declaration.states[0]).H.storage(), h_of(boxes.declaration.states[1]).H.storage());
    EXPECT_EQ(h_of(boxes.declaration.states[0]).h.storage(), h_of(boxes.declaration.states[1]).h.storage());
}

// What a file says is what is read, shared or not: the identity is the one the library gives the
// same declaration made without the reader, and a refusal is the one a lone set would get.
TEST(SharedHandles, ChangeNothingThatIsRead) {
    const std::string unit = h_polyhedron("a", "[[1],[-1]]", "[1,1]");
    const std::string text = with_states(unit, h_polyhedron("b", "[[1],[-1]]", "[1,1]"));
    const ProblemFile file = read_ok(text);
    const auto resolved = resolve(file);
    ASSERT_EQ(resolved.index(), 0U);
    EXPECT_EQ(problem::identity(std::get<0>(resolved)), library_identity(file));
    // Unequal files read into unequal identities.
    const auto other = resolve(read_ok(with_states(unit, h_polyhedron("b", "[[1],[-1]]", "[1,2]"))));
    ASSERT_EQ(other.index(), 0U);
    EXPECT_NE(problem::identity(std::get<0>(other)), problem::identity(std::get<0>(resolved)));

    // The second set's fault is its own, though its H equals the first set's.
    auto refused = read_problem(with_states(unit, h_polyhedron("b", "[[1],[-1]]", "[1]")), {});
    ASSERT_EQ(refused.index(), 1U);
    EXPECT_EQ(std::get<1>(refused).pointer, "/states/1/set");
    EXPECT_EQ(std::get<1>(refused).message, "H matrices require ambient columns and one scalar per constraint row.");
}

}  // namespace
}  // namespace zkt::formats::test
