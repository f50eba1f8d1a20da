/*
 * Tests how make_objective accepts or refuses linear, quadratic and residual declarations, and
 * what the accessors return for an accepted one. Many table rows break two or more rules at once,
 * so the expected failure shows which rule is applied first: policy, then stored values, then
 * shape, then offset, and for a quadratic symmetry and semidefiniteness last. Accepted objectives
 * are read back through dimension, policy, terms and check. Compile-time assertions at the end
 * keep objectives from being built or copied by other routes.
 */
#include <zkt/optimization/objective.hpp>

#include "test_support.hpp"

#include <cstdint>
#include <type_traits>

namespace zkt::optimization {
namespace {

using test::arithmetic;
using test::check_failure_message;
using test::dense;
using test::diag;
using test::Failure;
using test::failure_of;
using test::inf;
using test::nan;

// With both tolerances at zero, a quadratic must be exactly symmetric to pass, since a difference
// above zero is already too large.
constexpr ObjectivePolicy exact{Assurance::numerical, 0.0, 0.0};

// Takes a plain integer so that a row can pass a value that names no enumerator. The rows rely on
// 0 and 1 being known values, with 1 meaning validated, and on -1, 2 and 7 being unknown.
ObjectivePolicy with_assurance(std::int32_t assurance, double absolute, double relative) {
    return ObjectivePolicy{static_cast<Assurance>(assurance), absolute, relative};
}

// Valid in itself, so a failure in a row that uses it can come only from the policy.
const LinearDeclaration plain_linear{{1.0, 2.0}, 3.0};

// Returns null after recording a failure, and the test goes on running. A caller that reads the
// objective must therefore assert that it is not null first.
ObjectiveHandle made(const ObjectiveDeclaration& declaration, const ObjectivePolicy& policy = exact) {
    auto result = make_objective(declaration, policy);
    if (auto failure = failure_of(result)) {
        ADD_FAILURE() << "make_objective failed: " << test::describe(*failure);
        return nullptr;
    }
    return std::get<0>(std::move(result));
}

struct Rejection {
    const char* name;
    ObjectiveDeclaration declaration;
    ObjectivePolicy policy;
    Failure expected;
};

// Runs each row under its name. A declaration that is wrongly accepted ends the loop, because
// ASSERT_TRUE returns from this helper and there is no failure to read; a wrong failure is only
// recorded, and the later rows still run.
void expect_rejections(const std::vector<Rejection>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failure_of(make_objective(c.declaration, c.policy));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, c.expected) << test::describe(*failure);
    }
}

const Failure unknown_assurance =
    diag(DiagnosticCode::invalid_argument, "objective.assurance", "Unknown requested assurance.");
const Failure bad_tolerances =
    diag(DiagnosticCode::invalid_argument, "objective.policy", "Tolerances must be finite and nonnegative.");
const Failure validated_unavailable =
    diag(DiagnosticCode::unsupported, "objective.assurance",
         "This module supplies numerical arithmetic only; validated evidence is unavailable.");
// Shared by linear coefficients, a quadratic's linear term and a residual's target. It has the
// same path as the matrix failure below, so only the message shows which of the two was validated
// first.
const Failure vector_not_finite =
    diag(DiagnosticCode::invalid_argument, "numeric.values", "Vector values must be finite doubles.");
const Failure matrix_not_finite =
    diag(DiagnosticCode::invalid_argument, "numeric.values", "Numeric coefficients must be finite doubles.");
const Failure dense_storage = diag(DiagnosticCode::invalid_argument, "numeric.dense.storage",
                                   "Authored dense storage must equal rows times columns.");
const Failure dense_shape =
    diag(DiagnosticCode::invalid_argument, "numeric.dense.shape", "Dense shape product overflows size_t.");
const Failure offset_not_finite = diag(DiagnosticCode::invalid_argument, "objective.offset", "Offset must be finite.");
// One message covers both a matrix that is not square and a linear term of the wrong length.
const Failure quadratic_shape = diag(DiagnosticCode::invalid_argument, "objective.shape",
                                     "Quadratic matrix must be square and match the linear term.");
const Failure residual_shape =
    diag(DiagnosticCode::invalid_argument, "objective.shape", "Residual target must match map rows.");

TEST(MakeObjective, PolicyRejectionsInOrder) {
    // Both the coefficient and the offset are invalid, so this declaration would fail under a good
    // policy too. Getting the policy failure instead shows that the declaration had not been
    // judged yet.
    const ObjectiveDeclaration bad_declaration = LinearDeclaration{{nan}, nan};
    // The order shown is unknown assurance, then tolerances, then validated assurance. The row
    // with assurance 1 and a NaN tolerance separates the last two.
    expect_rejections({
        {"assurance 2 before negative tolerances", plain_linear, with_assurance(2, -1.0, -1.0), unknown_assurance},
        {"assurance -1", plain_linear, with_assurance(-1, 0.0, 0.0), unknown_assurance},
        {"policy before declaration", bad_declaration, with_assurance(7, 0.0, 0.0), unknown_assurance},
        {"NaN absolute tolerance", plain_linear, with_assurance(0, nan, 0.0), bad_tolerances},
        {"infinite relative tolerance", plain_linear, with_assurance(0, 0.0, inf), bad_tolerances},
        {"negative absolute tolerance", plain_linear, with_assurance(0, -1e-300, 0.0), bad_tolerances},
        {"negative relative tolerance", plain_linear, with_assurance(0, 0.0, -1.0), bad_tolerances},
        {"tolerances before validated", plain_linear, with_assurance(1, 0.0, nan), bad_tolerances},
        {"validated", plain_linear, with_assurance(1, 1e-8, 1e-8), validated_unavailable},
        {"validated before declaration", bad_declaration, with_assurance(1, 0.0, 0.0), validated_unavailable},
    });
}

TEST(MakeObjective, ZeroAndNegativeZeroTolerancesAreAccepted) {
    EXPECT_NE(made(plain_linear, ObjectivePolicy{Assurance::numerical, 0.0, 0.0}), nullptr);
    // Negative zero does not compare less than zero, so it counts as nonnegative; a test of the
    // sign bit would refuse it.
    EXPECT_NE(made(plain_linear, ObjectivePolicy{Assurance::numerical, -0.0, -0.0}), nullptr);
}

TEST(MakeObjective, LinearRejectionsInOrder) {
    // The last row has no coefficients at all, which is valid in itself, so the check goes on to
    // the offset and fails there.
    expect_rejections({
        {"coefficients before offset", LinearDeclaration{{1.0, nan}, nan}, exact, vector_not_finite},
        {"infinite coefficient", LinearDeclaration{{-inf}, 0.0}, exact, vector_not_finite},
        {"NaN offset", LinearDeclaration{{1.0}, nan}, exact, offset_not_finite},
        {"infinite offset", LinearDeclaration{{}, inf}, exact, offset_not_finite},
    });
}

TEST(MakeObjective, QuadraticRejectionsInOrder) {
    const ObjectivePolicy loose{Assurance::numerical, 1e-9, 1e-9};
    // The shape product is 2^66, which wraps to 0 in 64 bits. That would match the empty storage
    // in the first row, so a check that compared only the wrapped product with the storage size
    // would let it through.
    constexpr std::uint64_t huge = std::uint64_t{1} << 33;
    // The last rows reach the numerical check. The matrix diag(1, -1) has smallest eigenvalue -1:
    // with the loose policy the tolerance is 2e-9 and it is refused as indefinite, while an
    // absolute tolerance of 2 leaves it unresolved. Entries 1e308 and -1e308 differ by more than a
    // double can hold, and 1e-300 divided by 1e308 underflows to zero, so both of those end as
    // arithmetic failures.
    expect_rejections({
        {"matrix shape product before everything", QuadraticDeclaration{dense(huge, huge, {}), {nan}, nan}, loose,
         dense_shape},
        {"matrix storage before linear term", QuadraticDeclaration{dense(2, 3, {1, 2, 3, 4, 5}), {nan}, nan}, loose,
         dense_storage},
        {"matrix values", QuadraticDeclaration{dense(1, 1, {nan}), {nan}, 0.0}, loose, matrix_not_finite},
        {"linear term before shape", QuadraticDeclaration{dense(2, 3, {1, 0, 0, 0, 1, 0}), {1, inf}, 0.0}, loose,
         vector_not_finite},
        {"not square", QuadraticDeclaration{dense(2, 3, {1, 0, 0, 0, 1, 0}), {0, 0, 0}, 0.0}, loose,
         quadratic_shape},
        {"linear term too long", QuadraticDeclaration{dense(2, 2, {1, 0, 0, 1}), {0, 0, 0}, 0.0}, loose,
         quadratic_shape},
        {"shape before offset", QuadraticDeclaration{dense(2, 2, {1, 0, 0, 1}), {0}, nan}, loose, quadratic_shape},
        {"offset before symmetry", QuadraticDeclaration{dense(2, 2, {0, 5, 0, 0}), {0, 0}, -inf}, loose,
         offset_not_finite},
        {"symmetry", QuadraticDeclaration{dense(2, 2, {0, 1, 0, 0}), {0, 0}, 0.0},
         ObjectivePolicy{Assurance::numerical, 0.5, 0.0},
         diag(DiagnosticCode::invalid_argument, "objective.symmetry", "Quadratic exceeds the symmetry tolerance.")},
        {"indefinite", QuadraticDeclaration{dense(2, 2, {1, 0, 0, -1}), {0, 0}, 0.0}, loose,
         diag(DiagnosticCode::invalid_argument, "objective.psd",
              "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported.")},
        {"unresolved", QuadraticDeclaration{dense(2, 2, {1, 0, 0, -1}), {0, 0}, 0.0},
         ObjectivePolicy{Assurance::numerical, 2.0, 1e-9},
         diag(DiagnosticCode::unsupported, "objective.psd",
              "Negative eigenvalue within tolerance leaves PSD numerically unresolved; coefficients were not "
              "repaired.")},
        {"arithmetic failure passed on", QuadraticDeclaration{dense(2, 2, {0, 1e308, -1e308, 0}), {0, 0}, 0.0},
         loose, arithmetic(check_failure_message)},
        {"underflow passed on", QuadraticDeclaration{dense(2, 2, {1e308, 1e-300, 1e-300, 1e308}), {0, 0}, 0.0},
         exact, arithmetic(check_failure_message)},
    });
}

TEST(MakeObjective, ResidualRejectionsInOrder) {
    // The 3 x 2 map has a target of two values, which equals its column count, so comparing the
    // target with columns instead of rows would wrongly accept it. The last row shows that a map
    // without rows needs an empty target.
    expect_rejections({
        {"map before target", ResidualDeclaration{dense(2, 2, {1, 2, 3}), {nan}}, exact, dense_storage},
        {"map values", ResidualDeclaration{dense(1, 2, {1, inf}), {nan}}, exact, matrix_not_finite},
        {"target before shape", ResidualDeclaration{dense(1, 2, {1, 2}), {nan, 0}}, exact, vector_not_finite},
        {"target shorter than rows", ResidualDeclaration{dense(3, 2, {1, 0, 0, 1, 1, 1}), {0, 0}}, exact,
         residual_shape},
        {"target longer than rows", ResidualDeclaration{dense(0, 2, {}), {0}}, exact, residual_shape},
    });
}

TEST(MakeObjective, LinearStoresItsTermsAndPolicy) {
    const ObjectivePolicy policy{Assurance::numerical, 1e-8, 2e-8};
    const auto objective = made(LinearDeclaration{{1.5, -2.0, 0.0}, -0.25}, policy);
    ASSERT_NE(objective, nullptr);
    EXPECT_EQ(dimension(objective), 3u);
    // The qualification is needed because the local variable policy hides the function of that
    // name.
    EXPECT_EQ(optimization::policy(objective), policy);
    // Only a quadratic carries a check report, so a linear objective has none.
    EXPECT_FALSE(check(objective).has_value());

    const auto copy = terms(objective);
    ASSERT_EQ(copy.index(), 0u);
    const auto& linear = std::get<0>(copy);
    EXPECT_EQ(std::vector<double>(linear.coefficients.values().begin(), linear.coefficients.values().end()),
              (std::vector<double>{1.5, -2.0, 0.0}));
    EXPECT_EQ(linear.offset, -0.25);
    // The copy shares the stored vector rather than duplicating it.
    EXPECT_EQ(linear.coefficients.storage(), std::get<0>(objective->terms).coefficients.storage());
}

TEST(MakeObjective, QuadraticKeepsAsymmetricCoefficientsAsGivenWithItsReport) {
    const ObjectivePolicy policy{Assurance::numerical, 0.5, 0.0};
    // The asymmetry of 0.5 equals the tolerance and passes, since only a larger one is refused.
    const auto objective = made(QuadraticDeclaration{dense(2, 2, {2, 0.5, 0, 2}), {1, -1}, 4.0}, policy);
    ASSERT_NE(objective, nullptr);
    EXPECT_EQ(dimension(objective), 2u);

    const auto copy = terms(objective);
    ASSERT_EQ(copy.index(), 1u);
    const auto& quadratic = std::get<1>(copy);
    // The stored entries stay 0.5 and 0; the average 0.25 is used for the eigenvalues and is not
    // written back.
    EXPECT_EQ(quadratic.quadratic.at(0, 1), 0.5);
    EXPECT_EQ(quadratic.quadratic.at(1, 0), 0.0);
    EXPECT_EQ(quadratic.linear.size(), 2u);
    EXPECT_EQ(quadratic.offset, 4.0);
    EXPECT_EQ(quadratic.quadratic.storage(), std::get<1>(objective->terms).quadratic.storage());

    ASSERT_TRUE(check(objective).has_value());
    const auto& report = *check(objective);
    EXPECT_EQ(report.symmetry.absolute_tolerance, 0.5);
    EXPECT_EQ(report.symmetry.max_asymmetry, 0.5);
    EXPECT_EQ(report.symmetry.method, "zkt.objectives.symmetry.v1");
    EXPECT_EQ(report.psd.method, "zkt.objectives.eigen-3.4.0.symmetric-part.v1");
    // The symmetric part is [[2, 0.25], [0.25, 2]], with eigenvalues 2 - 0.25 and 2 + 0.25. The
    // comparison allows a few units in the last place for the solver's rounding.
    EXPECT_DOUBLE_EQ(report.psd.min_eigenvalue, 1.75);
    EXPECT_DOUBLE_EQ(report.psd.max_eigenvalue, 2.25);
}

TEST(MakeObjective, EmptyQuadraticIsAcceptedWithZeroEigenvalues) {
    // With no entries the solver is not run, so the zeros expected below are the initial values of
    // the extremes.
    const auto objective = made(QuadraticDeclaration{dense(0, 0, {}), {}, 7.0});
    ASSERT_NE(objective, nullptr);
    EXPECT_EQ(dimension(objective), 0u);
    ASSERT_TRUE(check(objective).has_value());
    EXPECT_EQ(check(objective)->psd.min_eigenvalue, 0.0);
    EXPECT_EQ(check(objective)->psd.max_eigenvalue, 0.0);
}

TEST(MakeObjective, ResidualDimensionIsTheMapColumnCount) {
    // Three rows and two columns make the two counts differ, so returning the row count or the
    // target length would be noticed.
    const auto objective = made(ResidualDeclaration{dense(3, 2, {1, 0, 0, 1, 1, 1}), {0, 0, 1}});
    ASSERT_NE(objective, nullptr);
    EXPECT_EQ(dimension(objective), 2u);
    EXPECT_FALSE(check(objective).has_value());
    const auto copy = terms(objective);
    ASSERT_EQ(copy.index(), 2u);
    EXPECT_EQ(std::get<2>(copy).map.rows(), 3u);
    EXPECT_EQ(std::get<2>(copy).target.at(2), 1.0);

    // A map without rows still fixes the length of a point through its four columns.
    const auto no_rows = made(ResidualDeclaration{dense(0, 4, {}), {}});
    ASSERT_NE(no_rows, nullptr);
    EXPECT_EQ(dimension(no_rows), 4u);
}

// An objective exists only as make_objective made it: no one else can make the key its storage
// asks for (so no one can pair, say, a 2 x 2 quadratic with a linear term of 3), and a record
// cannot be copied (and then altered) into a new one.
static_assert(!std::is_default_constructible_v<detail::ObjectiveKey>);
// These traits are evaluated outside the class and its friends, so a private constructor counts as
// missing, just as a deleted one does.
static_assert(!std::is_default_constructible_v<detail::ObjectiveStorage>);
// Fields alone must not be enough, or the validation in make_objective could be skipped.
static_assert(!std::is_constructible_v<detail::ObjectiveStorage, detail::ObjectiveFields>);
static_assert(!std::is_copy_constructible_v<detail::ObjectiveStorage> &&
              !std::is_move_constructible_v<detail::ObjectiveStorage>);

}  // namespace
}  // namespace zkt::optimization
