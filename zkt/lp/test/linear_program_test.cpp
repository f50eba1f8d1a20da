#include "lp_fixtures.hpp"

#include <zkt/lp/linear_program.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zkt::lp {
namespace {

using namespace zkt::lp::testing;

struct RejectionCase {
    std::string name;
    std::function<void(LinearProgramDeclaration&)> damage;
    DiagnosticCode code;
    std::string field;
    std::string message;
};

// Each case also carries faults that only later checks would find, so a check that runs too early
// or too late shows up as the wrong diagnostic.
std::vector<RejectionCase> rejection_cases() {
    const auto invalid = DiagnosticCode::invalid_argument;
    return {
        {"empty problem id beats every other fault",
         [](LinearProgramDeclaration& d) {
             d.problem_id.clear();
             d.objective = {1.0, 2.0, 3.0};
             d.offset = nan;
             d.variable_bounds[0] = Interval{2.0, 1.0};
             d.matrix.values[0] = nan;
         },
         invalid, "lp.identity", "problem and program IDs must be nonempty"},
        {"empty program id",
         [](LinearProgramDeclaration& d) {
             d.program_id.clear();
             d.row_bounds.clear();
         },
         invalid, "lp.identity", "problem and program IDs must be nonempty"},
        {"objective longer than the column count is a shape fault, not a value fault",
         [](LinearProgramDeclaration& d) {
             d.objective = {1.0, nan, 3.0};
             d.offset = inf;
         },
         invalid, "lp.shape", "objective, bounds and CSR shapes disagree"},
        {"variable interval count",
         [](LinearProgramDeclaration& d) {
             d.variable_bounds.pop_back();
             d.offset = nan;
         },
         invalid, "lp.shape", "objective, bounds and CSR shapes disagree"},
        {"row interval count",
         [](LinearProgramDeclaration& d) {
             d.row_bounds.push_back(Interval{});
             d.offset = nan;
         },
         invalid, "lp.shape", "objective, bounds and CSR shapes disagree"},
        {"shape uses the declared column count before the matrix is validated",
         [](LinearProgramDeclaration& d) { d.matrix.cols = 3; },
         invalid, "lp.shape", "objective, bounds and CSR shapes disagree"},
        {"NaN offset",
         [](LinearProgramDeclaration& d) {
             d.offset = nan;
             d.variable_bounds[1] = Interval{2.0, 1.0};
         },
         invalid, "lp.offset", "offset must be finite"},
        {"infinite offset", [](LinearProgramDeclaration& d) { d.offset = inf; }, invalid, "lp.offset",
         "offset must be finite"},
        {"variable interval reversed beats a bad row interval",
         [](LinearProgramDeclaration& d) {
             d.variable_bounds[1] = Interval{2.0, 1.0};
             d.row_bounds[0] = Interval{nan, std::nullopt};
         },
         invalid, "lp.variables", "invalid variable interval"},
        {"variable lower end of minus infinity",
         [](LinearProgramDeclaration& d) { d.variable_bounds[0] = Interval{-inf, std::nullopt}; },
         invalid, "lp.variables", "invalid variable interval"},
        {"row interval with a NaN upper end beats a NaN objective",
         [](LinearProgramDeclaration& d) {
             d.row_bounds[0] = Interval{std::nullopt, nan};
             d.objective[0] = nan;
         },
         invalid, "lp.rows", "invalid row interval"},
        {"NaN objective coefficient is reported by vector validation",
         [](LinearProgramDeclaration& d) {
             d.objective[1] = nan;
             d.matrix.values[0] = inf;
         },
         invalid, "numeric.values", "Vector values must be finite doubles."},
        {"column out of range is reported by CSR validation",
         [](LinearProgramDeclaration& d) { d.matrix.indices = {0, 2}; },
         invalid, "numeric.csr.indices", "CSR columns must be in range, sorted and unique within each row."},
        {"CSR offsets that disagree with the row count",
         [](LinearProgramDeclaration& d) { d.matrix.offsets = {0, 1, 2}; },
         invalid, "numeric.csr.offsets", "CSR requires rows plus one offsets without overflow."},
        {"infinite matrix value",
         [](LinearProgramDeclaration& d) { d.matrix.values[1] = -inf; },
         invalid, "numeric.values", "CSR values must be finite doubles."},
    };
}

TEST(LinearProgramCreate, ReportsExactlyTheFirstFaultInOrder) {
    for (const RejectionCase& rejection : rejection_cases()) {
        SCOPED_TRACE(rejection.name);
        LinearProgramDeclaration declaration = small_declaration();
        rejection.damage(declaration);
        const LinearProgramResult result = LinearProgram::create(declaration);
        ASSERT_EQ(result.index(), 1u);
        expect_single(std::get<1>(result), rejection.code, rejection.field, rejection.message);
    }
}

TEST(LinearProgramCreate, AcceptsEmptyProgram) {
    LinearProgramDeclaration declaration;
    declaration.problem_id = "p";
    declaration.program_id = "q";
    declaration.offset = -3.0;
    declaration.matrix = numeric::CsrMatrixDeclaration{0, 0, {0}, {}, {}};

    const LinearProgram program = build(declaration);
    EXPECT_EQ(program.variable_count(), 0u);
    EXPECT_EQ(program.row_count(), 0u);
    EXPECT_EQ(program.objective().size(), 0u);
    EXPECT_EQ(program.matrix().rows(), 0u);
    EXPECT_EQ(program.matrix().cols(), 0u);
    EXPECT_TRUE(program.matrix().is_csr());
    EXPECT_EQ(program.offset(), -3.0);
}

TEST(LinearProgramCreate, AcceptsFixedVariablesEqualityAndOneSidedRows) {
    LinearProgramDeclaration declaration = small_declaration();
    declaration.variable_bounds = {Interval{1.0, 1.0}, Interval{}};
    declaration.matrix = numeric::CsrMatrixDeclaration{3, 2, {0, 1, 1, 2}, {1, 0}, {0.0, -0.0}};
    declaration.row_bounds = {Interval{std::nullopt, 0.0}, Interval{-1.0, std::nullopt}, Interval{2.0, 2.0}};
    declaration.offset = -0.0;

    const LinearProgram program = build(declaration);
    EXPECT_EQ(program.row_bounds(), declaration.row_bounds);
    EXPECT_EQ(program.variable_bounds(), declaration.variable_bounds);
    EXPECT_EQ(program.matrix().rows(), 3u);
}

TEST(LinearProgramCreate, StoresAnIndependentCopyOfTheDeclaration) {
    LinearProgramDeclaration declaration = small_declaration();
    const LinearProgram program = build(declaration);

    // The program must not follow later edits of the caller's record.
    declaration.problem_id = "other";
    declaration.objective[0] = 42.0;
    declaration.matrix.values[1] = 42.0;
    declaration.row_bounds[0] = Interval{};

    EXPECT_EQ(program.problem_id(), "zkt.problem.v1.sha256:abc");
    EXPECT_EQ(program.program_id(), "membership:states[1]");
    ASSERT_EQ(program.objective().size(), 2u);
    EXPECT_EQ(program.objective().at(0), 1.0);
    EXPECT_EQ(program.objective().at(1), -1.0);
    EXPECT_EQ(program.offset(), 0.5);
    ASSERT_TRUE(program.matrix().is_csr());
    EXPECT_EQ(program.matrix().at(0, 0), 1.0);
    EXPECT_EQ(program.matrix().at(0, 1), 2.0);
    EXPECT_EQ(program.variable_count(), 2u);
    EXPECT_EQ(program.row_count(), 1u);
    EXPECT_EQ(program.row_bounds()[0], (Interval{1.0, 1.0}));
    EXPECT_EQ(program.variable_bounds()[1], (Interval{0.0, std::nullopt}));
}

TEST(LinearProgramCreate, CopiesShareOneStorageRecord) {
    const LinearProgram program = small_program();
    const LinearProgram copy = program;
    const auto shared = std::make_shared<const LinearProgram>(program);

    EXPECT_EQ(copy.storage(), program.storage());
    EXPECT_EQ(shared->storage(), program.storage());
    EXPECT_EQ(program.storage()->objective.storage(), program.objective().storage());
    EXPECT_EQ(program.storage().use_count(), 3);
}

TEST(LinearProgramBelongsTo, ComparesBothIdentifiersByteForByte) {
    LinearProgramDeclaration declaration = small_declaration();
    declaration.problem_id = std::string("prob\0lem", 8);
    declaration.program_id = "Program";
    const LinearProgram program = build(declaration);

    EXPECT_TRUE(belongs_to(std::string("prob\0lem", 8), "Program", program));
    EXPECT_FALSE(belongs_to("prob", "Program", program));  // stops at the embedded zero byte
    EXPECT_FALSE(belongs_to(std::string("prob\0lem", 8), "program", program));
    EXPECT_FALSE(belongs_to(std::string("prob\0lem", 8), "Program ", program));
    EXPECT_FALSE(belongs_to("Program", std::string("prob\0lem", 8), program));
}

TEST(LinearProgramBelongsTo, SameProblemDifferentProgramIsAnotherSubject) {
    LinearProgramDeclaration first = small_declaration();
    LinearProgramDeclaration second = small_declaration();
    second.program_id = "membership:states[2]";
    const LinearProgram a = build(first);
    const LinearProgram b = build(second);

    EXPECT_TRUE(belongs_to(a.problem_id(), a.program_id(), a));
    EXPECT_FALSE(belongs_to(b.problem_id(), b.program_id(), a));
    EXPECT_FALSE(belongs_to(a.problem_id(), a.program_id(), b));
}

}  // namespace
}  // namespace zkt::lp
