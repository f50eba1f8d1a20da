// resolve_problem on declarations decoded from the fuzzer's bytes. The outcome is compared with a
// reference model of the documented order: the request and top-level checks, the intake of
// controls, initial condition, external inputs, states and temporal rows, and the objective
// (model and objective diagnostics must arrive unchanged from their own factories). A resolved
// problem must have a well-formed identity that does not change when the problem is resolved
// again, when a zero is written with the other sign, when the authored identity text changes or
// when the bindings come in another order; and the author's declaration is left untouched.

#include "fuzz_check.hpp"
#include "fuzz_decode.hpp"
#include "fuzz_decode_problem.hpp"
#include "fuzz_input.hpp"
#include "fuzz_problem_reference.hpp"

#include <zkt/problem/resolved.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

namespace {

using namespace zkt;
using namespace zkt::fuzz;

bool well_formed_identity(const std::string& id) {
    static constexpr std::string_view prefix = "zkt.problem.v1.sha256:";
    if (id.size() != 86 || !id.starts_with(prefix)) return false;
    return std::all_of(id.begin() + prefix.size(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const std::string& resolved_identity(const ArithmeticResult<problem::ResolvedProblem>& r) {
    ZKT_FUZZ_REQUIRE(r.index() == 0);
    return problem::identity(std::get<0>(r));
}

void check_resolved(const ProblemCase& c, const problem::ResolvedProblem& p) {
    ZKT_FUZZ_REQUIRE(p != nullptr);
    const std::string& id = problem::identity(p);
    ZKT_FUZZ_REQUIRE(well_formed_identity(id));
    ZKT_FUZZ_REQUIRE(problem::declaration(p).identity == id);
    ZKT_FUZZ_REQUIRE(problem::authored_identity(p) == c.declaration.identity);
    // The resolved problem keeps its own model record.
    ZKT_FUZZ_REQUIRE(problem::declaration(p).model != nullptr && problem::declaration(p).model != c.declaration.model);
    ZKT_FUZZ_REQUIRE(problem::model(p) && problem::controls(p) && problem::initial(p) && problem::external(p) &&
                     problem::constraints(p) && problem::objective(p));
    ZKT_FUZZ_REQUIRE(problem::model(p).horizon() + 1 == c.declaration.state_times.size());
    const auto& content = problem::content(p);
    ZKT_FUZZ_REQUIRE(content.size() == c.bindings.size());
    for (std::size_t i = 1; i < content.size(); ++i) ZKT_FUZZ_REQUIRE(content[i - 1].key < content[i].key);
    ZKT_FUZZ_REQUIRE(problem::constraints(p)->states.size() == c.declaration.states.size());
    ZKT_FUZZ_REQUIRE(problem::constraints(p)->temporal.has_value() == c.declaration.temporal.has_value());
    ZKT_FUZZ_REQUIRE(problem::external(p)->declaration.has_value() == c.declaration.external.has_value());

    // Equal inputs give equal identities.
    ZKT_FUZZ_REQUIRE(resolved_identity(problem::resolve_problem(c.declaration, c.request)) == id);

    // Neither the sign of a zero, the authored identity text nor the order of bindings matters.
    ProblemCase variant = c;
    flip_zero_signs(variant.declaration);
    variant.declaration.identity += "-renamed";
    std::reverse(variant.bindings.begin(), variant.bindings.end());
    variant.request.content = variant.bindings;
    const auto again = problem::resolve_problem(variant.declaration, variant.request);
    if (again.index() != 0) {
        if (again.index() == 1) print_diagnostic("variant", std::get<1>(again));
        ZKT_FUZZ_REQUIRE(again.index() == 0);
    }
    ZKT_FUZZ_REQUIRE(problem::identity(std::get<0>(again)) == id);
    ZKT_FUZZ_REQUIRE(problem::authored_identity(std::get<0>(again)) == variant.declaration.identity);

    // Another first state time is another problem.
    ProblemCase moved = c;
    moved.declaration.state_times[0] -= 1.0;
    if (moved.declaration.state_times[0] != c.declaration.state_times[0]) {
        const auto other = problem::resolve_problem(moved.declaration, moved.request);
        ZKT_FUZZ_REQUIRE(other.index() == 0 && problem::identity(std::get<0>(other)) != id);
    }

    // The canonical encoding written out independently hashes to the same digest.
    const std::string reference = reference_identity(problem::declaration(p), content);
    if (reference != id) {
        std::fprintf(stderr, "identity %s\nreference %s\n", id.c_str(), reference.c_str());
        ZKT_FUZZ_REQUIRE(reference == id);
    }
}

void fuzz_one(FuzzInput& in) {
    const ProblemCase c = decode_problem_case(in);
    const DeclarationFingerprint before = fingerprint(c.declaration);

    const auto result = problem::resolve_problem(c.declaration, c.request);
    const auto expected = expected_resolution(c.declaration, c.request);
    ZKT_FUZZ_REQUIRE(fingerprint(c.declaration) == before);

    if (expected.index() == 1) {
        if (result.index() != 1) std::fprintf(stderr, "resolution did not fail as expected\n");
        ZKT_FUZZ_REQUIRE(result.index() == 1);
        ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(std::get<1>(result), std::get<1>(expected));
        return;
    }
    if (expected.index() == 2) {
        ZKT_FUZZ_REQUIRE(result.index() == 2 && std::get<2>(result) == std::get<2>(expected));
        return;
    }
    if (result.index() == 1) print_diagnostic("unexpected", std::get<1>(result));
    ZKT_FUZZ_REQUIRE(result.index() == 0);
    check_resolved(c, std::get<0>(result));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_case([&] {
        FuzzInput in(data, size);
        fuzz_one(in);
    });
}
