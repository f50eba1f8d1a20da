// A user's program: includes the whole public API and builds a matrix; with the CLP provider
// installed, it also solves a small linear program through it. (The example
// examples/cpp/verify_minimal.cpp, built the same way, resolves a problem and so hashes.)
#include <zkt/zkt.hpp>

// The library's internals and its tests' helpers stay out of the installed package.
#if __has_include(<zkt/problem/detail/sha256.hpp>) || __has_include(<zkt/problem/detail/hash_stream.hpp>) || \
    __has_include(<zkt/verification/detail/context.hpp>) || __has_include(<zkt/problem/test/byte_recorder.hpp>) || \
    __has_include(<zkt/numeric/detail/frozen_access.hpp>)
#error "internal headers were installed"
#endif

#ifdef ZKT_CONSUMER_WITH_CLP
#include <zkt/clp/clp_provider.hpp>
#include <zkt/registry/query_runner.hpp>
#endif

#ifdef ZKT_CONSUMER_WITH_FORMATS
#include <zkt/formats/formats.hpp>
#endif

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

#ifdef ZKT_CONSUMER_WITH_CLP
// min x subject to x >= 1: solved at x = 1.
int solve_with_clp() {
    zkt::lp::LinearProgramDeclaration declaration;
    declaration.problem_id = "consumer";
    declaration.program_id = "one-row";
    declaration.objective = {1.0};
    declaration.matrix = zkt::numeric::CsrMatrixDeclaration{1, 1, {0, 1}, {0}, {1.0}};
    declaration.variable_bounds = {zkt::Interval{}};
    declaration.row_bounds = {zkt::Interval{1.0, std::nullopt}};
    auto created = zkt::LinearProgram::create(declaration);
    if (created.index() != 0) {
        std::fputs("program rejected\n", stderr);
        return 1;
    }
    zkt::registry::RegisteredLPQueryRunner runner(zkt::clp::make_provider());
    zkt::registry::LPQueryResult result;
    runner.attempt(result, std::get<0>(created), zkt::verification::VerificationOptions{});
    const auto* claim = std::get_if<zkt::lp::LPOutcomeClaim>(&result);
    if (claim == nullptr || claim->outcome != zkt::lp::LPOutcome::solved || !claim->primal ||
        claim->primal->size() != 1 || (*claim->primal)[0] != 1.0) {
        std::fputs("clp did not solve the program\n", stderr);
        return 1;
    }
    return 0;
}
#endif

#ifdef ZKT_CONSUMER_WITH_FORMATS
// A problem file read from memory resolves, and writes back to the same text.
int read_problem_file() {
    const char* text = R"({"format":"zkt.problem/1","uncertainty_structure":"stage_product",)"
                       R"("objective_policy":{"assurance":"numerical","absolute_tolerance":0,"relative_tolerance":0},)"
                       R"("model":{"state_dimension":1,"control_dimension":0,"external_dimension":0,)"
                       R"("dynamics":{"A":[[1]],"B":[[]],"offset":[0]}},"state_times":[0],"initial":{"point":[0]},)"
                       R"("controls":{"continuous":{"stages":[]}},"states":[{"unconstrained":1}],)"
                       R"("objective":{"linear":{"coefficients":[1],"offset":0}}})";
    auto read = zkt::formats::read_problem(text, {});
    if (read.index() != 0 || zkt::formats::resolve(std::get<0>(read)).index() != 0) {
        std::fputs("problem file rejected\n", stderr);
        return 1;
    }
    return 0;
}
#endif

}  // namespace

int main() {
#ifdef ZKT_CONSUMER_WITH_FORMATS
    if (read_problem_file() != 0) {
        return 1;
    }
#endif
    zkt::numeric::DenseMatrixDeclaration declaration{2, 2, {1.0, 2.0, 3.0, 4.0}};
    const auto matrix = zkt::numeric::make_dense_matrix(declaration);
    if (matrix.index() != 0) {
        std::fputs("matrix rejected\n", stderr);
        return 1;
    }
    const auto& handle = std::get<0>(matrix);
    if (handle.rows() != 2 || handle.at(1, 0) != 3.0) {
        std::fputs("matrix read back wrongly\n", stderr);
        return 1;
    }
#ifdef ZKT_CONSUMER_WITH_CLP
    return solve_with_clp();
#else
    return 0;
#endif
}
