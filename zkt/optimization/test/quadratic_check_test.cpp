/*
 * Tests check_quadratic directly on small matrices, with no objective around them, and the
 * midpoint helper it averages entries with. Accepted matrices go through passed, which unwraps the
 * report for comparison, while refused ones sit in a table that follows the order of the
 * decisions. Much of the input lies at the ends of the double range, where a missing scaling step
 * or range test would change the verdict.
 */
#include <zkt/optimization/quadratic_check.hpp>
#include <zkt/optimization/detail/midpoint.hpp>

#include "test_support.hpp"

#include <cfloat>
#include <cmath>

namespace zkt::optimization {
namespace {

using test::arithmetic;
using test::check_failure_message;
using test::diag;
using test::Failure;
using test::failure_of;
using test::matrix;

// The two negative-eigenvalue outcomes differ in code as well as text: beyond the tolerance the
// argument is invalid, within it the case is unsupported.
const Failure psd_rejected = diag(DiagnosticCode::invalid_argument, "objective.psd",
                                  "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported.");
const Failure psd_unresolved =
    diag(DiagnosticCode::unsupported, "objective.psd",
         "Negative eigenvalue within tolerance leaves PSD numerically unresolved; coefficients were not repaired.");
const Failure asymmetric =
    diag(DiagnosticCode::invalid_argument, "objective.symmetry", "Quadratic exceeds the symmetry tolerance.");

// On failure this records the error and returns a default report, so the caller's comparisons
// still run and may add failures of their own.
QuadraticCheckReport passed(const ArithmeticResult<QuadraticCheckReport>& result) {
    if (auto failure = failure_of(result)) {
        ADD_FAILURE() << "check failed: " << test::describe(*failure);
        return {};
    }
    return std::get<0>(result);
}

TEST(QuadraticCheck, IdentityPassesWithZeroTolerances) {
    const auto report = passed(check_quadratic(matrix(2, 2, {1, 0, 0, 1}), 0.0, 0.0));
    EXPECT_EQ(report.symmetry,
              (SymmetryCheck{0.0, 0.0, 0.0, "zkt.objectives.symmetry.v1"}));
    // Exact equality is expected here, eigenvalues included: the largest magnitude is 1, so
    // scaling leaves the identity unchanged.
    EXPECT_EQ(report.psd, (PsdCheck{0.0, 0.0, 0.0, "zkt.objectives.eigen-3.4.0.symmetric-part.v1", 1.0, 1.0}));
}

TEST(QuadraticCheck, ReportRepeatsTolerancesAndMeasuredAsymmetry) {
    // [[2, 0.25], [0, 2]]: asymmetry 0.25 within 0.125 * 2 + 0; symmetric part has eigenvalues 2 +- 0.125.
    const auto report = passed(check_quadratic(matrix(2, 2, {2, 0.25, 0, 2}), 0.0, 0.125));
    EXPECT_EQ(report.symmetry.absolute_tolerance, 0.0);
    EXPECT_EQ(report.symmetry.relative_tolerance, 0.125);
    // The asymmetry equals the tolerance of 0.25, so this also covers the boundary, which passes.
    EXPECT_EQ(report.symmetry.max_asymmetry, 0.25);
    EXPECT_EQ(report.psd.absolute_tolerance, 0.0);
    EXPECT_EQ(report.psd.relative_tolerance, 0.125);
    EXPECT_EQ(report.psd.eigenvalue_floor, 0.0);
    EXPECT_DOUBLE_EQ(report.psd.min_eigenvalue, 1.875);
    EXPECT_DOUBLE_EQ(report.psd.max_eigenvalue, 2.125);
}

struct Rejection {
    const char* name;
    // Side of the square matrix; values must hold n * n entries, row by row.
    std::uint64_t n;
    std::vector<double> values;
    double absolute_tolerance;
    double relative_tolerance;
    Failure expected;
};

// In the order the check makes its decisions.
TEST(QuadraticCheck, RejectionsInOrder) {
    // Dividing u by 2u gives exactly 0.5, so the row built from it passes the underflow test on
    // scaled entries and reaches the later one on the eigenvalue.
    constexpr double u = 4.9406564584124654e-324;
    // In the fourth row the tolerance is 0.125 * 4 = 0.5, below the asymmetry of 1. With all
    // entries at 1e308 the scaled matrix has eigenvalue 2, and 2e308 overflows. For [[0, 1], [0,
    // 0]] the symmetric part has eigenvalues -0.5 and 0.5, so a tolerance of 1 leaves it
    // unresolved.
    const std::vector<Rejection> cases = {
        {"asymmetry overflows", 2, {0, 1e308, -1e308, 0}, 0.0, 0.0, arithmetic(check_failure_message)},
        {"symmetry tolerance overflows", 1, {1e308}, 0.0, 10.0, arithmetic(check_failure_message)},
        {"asymmetry above tolerance", 2, {0, 1, 0, 0}, 0.5, 0.0, asymmetric},
        {"asymmetry above relative tolerance", 2, {4, 1, 0, 4}, 0.0, 0.125, asymmetric},
        {"scaled off-diagonal underflows", 2, {1e308, 1e-300, 1e-300, 1e308}, 0.0, 0.0,
         arithmetic(check_failure_message)},
        // u = 2^-1074: the scaled matrix [[1, 0.5], [0.5, 0.5]] has smallest eigenvalue 0.19..., which
        // times a = 2u is below half of u and rounds to 0.
        {"smallest eigenvalue underflows when scaled back", 2, {2 * u, u, u, u}, 0.0, 0.0,
         arithmetic(check_failure_message)},
        {"largest eigenvalue overflows", 2, {1e308, 1e308, 1e308, 1e308}, 0.0, 0.0,
         arithmetic(check_failure_message)},
        // Relative tolerance times the largest eigenvalue (1e308) overflows; times max |q| (5e307) does not.
        {"psd tolerance overflows", 2, {5e307, 5e307, 5e307, 5e307}, 0.0, 3.0, arithmetic(check_failure_message)},
        {"indefinite beyond tolerance", 2, {1, 0, 0, -1}, 1e-9, 1e-9, psd_rejected},
        {"indefinite within tolerance", 2, {1, 0, 0, -1}, 2.0, 1e-9, psd_unresolved},
        {"asymmetry at tolerance, symmetric part indefinite", 2, {0, 1, 0, 0}, 1.0, 0.0, psd_unresolved},
        {"tiny negative eigenvalue is not repaired", 1, {-1e-300}, 1.0, 0.0, psd_unresolved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check_quadratic(matrix(c.n, c.n, c.values), c.absolute_tolerance, c.relative_tolerance);
        const auto failure = failure_of(result);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, c.expected) << test::describe(*failure);
    }
}

TEST(QuadraticCheck, ZeroMatricesPassWithZeroEigenvalues) {
    // Size 0 has no entries to read, while sizes 1 and 3 have a largest magnitude of zero; in both
    // situations the solver must be skipped.
    for (std::uint64_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        const auto report = passed(check_quadratic(matrix(n, n, std::vector<double>(n * n, 0.0)), 0.0, 0.0));
        EXPECT_EQ(report.symmetry.max_asymmetry, 0.0);
        EXPECT_EQ(report.psd.min_eigenvalue, 0.0);
        EXPECT_EQ(report.psd.max_eigenvalue, 0.0);
    }
}

TEST(QuadraticCheck, NegativeZeroEntriesCountAsZero) {
    // The magnitude of -0.0 is not greater than zero, so the largest magnitude stays 0 and nothing
    // is divided by it.
    const auto report = passed(check_quadratic(matrix(2, 2, {-0.0, -0.0, -0.0, -0.0}), 0.0, 0.0));
    EXPECT_EQ(report.psd.min_eigenvalue, 0.0);
}

TEST(QuadraticCheck, ExtremeMagnitudesAreScaledNotOverflowed) {
    // Entries near the top of the range: the unscaled symmetric part would overflow in the solver.
    const auto huge = passed(check_quadratic(matrix(2, 2, {8e307, 7e307, 7e307, 8e307}), 0.0, 0.0));
    // The eigenvalues are 8e307 - 7e307 and 8e307 + 7e307, both representable. Dividing by the
    // expected size turns the fixed margin into a relative one; the smaller eigenvalue comes from
    // a cancellation, so it needs more room than a few units in the last place.
    EXPECT_NEAR(huge.psd.min_eigenvalue / 1e307, 1.0, 1e-12);
    EXPECT_NEAR(huge.psd.max_eigenvalue / 1.5e308, 1.0, 1e-12);

    // Entries near the bottom of the range keep their eigenvalues.
    const auto tiny = passed(check_quadratic(matrix(2, 2, {1e-300, 0, 0, 3e-300}), 0.0, 0.0));
    // The scaled diagonal is 1/3 and 1, and multiplying by 3e-300 restores both eigenvalues up to
    // rounding.
    EXPECT_DOUBLE_EQ(tiny.psd.min_eigenvalue, 1e-300);
    EXPECT_DOUBLE_EQ(tiny.psd.max_eigenvalue, 3e-300);
}

TEST(QuadraticCheck, AsymmetricMatrixWithinToleranceUsesItsSymmetricPart) {
    // [[2, 2], [0, 2]]: asymmetry 2 passes at tolerance 2; the symmetric part [[2, 1], [1, 2]]
    // has eigenvalues 1 and 3 (those of q itself would be 2 and 2).
    const auto report = passed(check_quadratic(matrix(2, 2, {2, 2, 0, 2}), 2.0, 0.0));
    EXPECT_EQ(report.symmetry.max_asymmetry, 2.0);
    EXPECT_DOUBLE_EQ(report.psd.min_eigenvalue, 1.0);
    EXPECT_DOUBLE_EQ(report.psd.max_eigenvalue, 3.0);
}

TEST(QuadraticCheck, NonSquareOrEmptyHandleIsAShapeDiagnostic) {
    const Failure shape = diag(DiagnosticCode::invalid_argument, "objective.shape",
                               "Quadratic matrix must be square and match the linear term.");
    EXPECT_EQ(failure_of(check_quadratic(matrix(2, 3, {1, 0, 0, 0, 1, 0}), 0.0, 0.0)), shape);
    // A default handle holds no matrix and is refused before its shape is used, unlike the 0 x 0
    // matrix above, which is accepted.
    EXPECT_EQ(failure_of(check_quadratic(numeric::MatrixHandle{}, 0.0, 0.0)), shape);
}

TEST(OverflowFreeMidpoint, EveryBranch) {
    using detail::overflow_free_midpoint;
    EXPECT_EQ(overflow_free_midpoint(1.0, 3.0), 2.0);
    EXPECT_EQ(overflow_free_midpoint(-5.0, 5.0), 0.0);
    // Both within DBL_MAX / 2 (the limit itself included): plain sum and halving.
    EXPECT_EQ(overflow_free_midpoint(DBL_MAX / 2, DBL_MAX / 2), DBL_MAX / 2);
    // Both huge: halve each first.
    EXPECT_EQ(overflow_free_midpoint(DBL_MAX, DBL_MAX), DBL_MAX);
    // Adding the halves cancels exactly, with no overflow on the way.
    EXPECT_EQ(overflow_free_midpoint(DBL_MAX, -DBL_MAX), 0.0);
    // The value 1.0 is large enough to be halved, but 0.5 is far below the rounding step of
    // DBL_MAX / 2 and disappears.
    EXPECT_EQ(overflow_free_midpoint(-DBL_MAX, 1.0), -DBL_MAX / 2);
    // One huge, the other too small to halve safely: it is added unhalved.
    EXPECT_EQ(overflow_free_midpoint(DBL_MAX, 4.9e-324), DBL_MAX / 2);
    // The tiny value comes first here, which takes the mirrored branch.
    EXPECT_EQ(overflow_free_midpoint(4.9e-324, -DBL_MAX), -DBL_MAX / 2);
    // Tiny values are exact: halving the sum of two subnormals loses nothing here.
    EXPECT_EQ(overflow_free_midpoint(2 * 4.9e-324, 4 * 4.9e-324), 3 * 4.9e-324);
    // One argument is above the limit and the other exactly on it, so the halves are added, giving
    // about three quarters of DBL_MAX.
    EXPECT_TRUE(std::isfinite(overflow_free_midpoint(DBL_MAX, DBL_MAX / 2)));
}

}  // namespace
}  // namespace zkt::optimization
