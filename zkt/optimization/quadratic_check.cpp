/*
 * Decides whether a quadratic's matrix can be accepted as symmetric and positive semidefinite
 * within the given tolerances. One pass finds the largest magnitude and the largest asymmetry, and
 * asymmetry is judged first because the eigenvalues are taken from the averaged matrix, which
 * would hide it. That average, divided by the largest magnitude, goes to the Eigen solver, and its
 * extreme eigenvalues are scaled back and compared with zero. Overflow, or an underflow to zero
 * that could change the verdict, ends in an arithmetic failure instead of a verdict.
 */
#include <zkt/optimization/quadratic_check.hpp>
#include <zkt/optimization/detail/midpoint.hpp>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zkt::optimization {

namespace {

constexpr double half = 0.5;
// Two values no larger than this have a sum of at most DBL_MAX, so they can be added before
// halving.
constexpr double midpoint_upper = DBL_MAX / 2;  // 8.988465674311579e307
// Halving a value of at least this size leaves a normal number, so no bits are lost.
constexpr double midpoint_lower = 2 * DBL_MIN;  // 2^-1021

ArithmeticFailure check_failure() {
    return ArithmeticFailure{2, "Nonrepresentable objective arithmetic or eigensolver failure."};
}

struct Extremes {
    double min = 0.0;
    double max = 0.0;
};

// Extreme eigenvalues of the symmetric part of q, computed on its copy scaled by 1 / a
// (a = max |q(i,j)| > 0) and scaled back, or an arithmetic failure.
std::variant<Extremes, ArithmeticFailure> symmetric_part_extremes(const numeric::MatrixHandle& q,
                                                                  std::uint64_t n, double a) {
    const auto size = static_cast<Eigen::Index>(n);
    Eigen::MatrixXd scaled(size, size);  // column-major scratch, released on every path
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            // The midpoint is the same for (i, j) and (j, i), so the scaled matrix is exactly
            // symmetric, and dividing by a keeps its entries within [-1, 1].
            const double mid = detail::overflow_free_midpoint(q.at(i, j), q.at(j, i));
            const double entry = mid / a;
            if (mid != 0.0 && entry == 0.0) {
                return check_failure();  // the scaling underflowed this entry away
            }
            scaled(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = entry;
        }
    }

    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(scaled, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) {
        return check_failure();
    }
    const auto& eigenvalues = solver.eigenvalues();  // ascending
    for (Eigen::Index k = 0; k < eigenvalues.size(); ++k) {
        if (!std::isfinite(eigenvalues[k])) {
            return check_failure();
        }
    }
    const double smallest = eigenvalues[0];
    const double largest = eigenvalues[size - 1];
    Extremes extremes;
    extremes.min = smallest * a;
    // Without this test a tiny negative eigenvalue would become zero and the matrix would be
    // accepted.
    if (smallest != 0.0 && extremes.min == 0.0) {
        return check_failure();  // scaling back underflowed the deciding eigenvalue
    }
    // This product may overflow to infinity; check_quadratic tests for that before it compares
    // anything.
    extremes.max = largest * a;
    return extremes;
}

}  // namespace

namespace detail {

double overflow_free_midpoint(double x, double y) noexcept {
    if (std::fabs(x) <= midpoint_upper && std::fabs(y) <= midpoint_upper) {
        return (x + y) * half;
    }
    // Here x is beyond midpoint_upper, so y is far below its rounding step and adding it whole
    // gives the same result as adding half.
    if (std::fabs(y) < midpoint_lower) {
        return x * half + y;
    }
    if (std::fabs(x) < midpoint_lower) {
        return x + y * half;
    }
    return x * half + y * half;
}

}  // namespace detail

ArithmeticResult<QuadraticCheckReport> check_quadratic(const numeric::MatrixHandle& q,
                                                       double absolute_tolerance,
                                                       double relative_tolerance) {
    // Reading q(j, i) for every q(i, j) is only sound for a square matrix.
    if (!q || q.rows() != q.cols()) {
        return invalid_argument("objective.shape", "Quadratic matrix must be square and match the linear term.");
    }
    const std::uint64_t n = q.rows();
    constexpr std::uint64_t index_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Dividing the limit avoids forming n * n, which could wrap. For n = 2^32 the quotient is 2^31
    // - 1, so the matrix is refused.
    if (n > 0 && n > index_limit / n) {
        return unsupported("objective.shape", "Quadratic exceeds native index range.");
    }

    double a = 0.0;  // largest magnitude
    double b = 0.0;  // largest asymmetry
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            const double value = q.at(i, j);
            const double magnitude = std::fabs(value);
            if (magnitude > a) {
                a = magnitude;
            }
            const double asymmetry = std::fabs(value - q.at(j, i));
            if (asymmetry > b) {
                b = asymmetry;
            }
        }
    }

    const double symmetry_scaled = relative_tolerance * a;
    const double symmetry_tolerance = symmetry_scaled + absolute_tolerance;
    // The difference of 1e308 and -1e308 is infinite, so b has to be tested here as well as the
    // tolerance.
    if (!std::isfinite(symmetry_tolerance) || !std::isfinite(b)) {
        return check_failure();
    }
    if (b > symmetry_tolerance) {
        return invalid_argument("objective.symmetry", "Quadratic exceeds the symmetry tolerance.");
    }

    Extremes extremes;
    // An empty matrix has no first eigenvalue and a zero matrix would divide 0 by 0, so both skip
    // the solver and keep the zero extremes.
    if (n != 0 && a != 0.0) {
        auto solved = symmetric_part_extremes(q, n, a);
        if (solved.index() != 0) {
            return std::get<1>(std::move(solved));
        }
        extremes = std::get<0>(solved);
    }

    const double psd_scaled = relative_tolerance * extremes.max;
    const double psd_tolerance = psd_scaled + absolute_tolerance;
    if (!std::isfinite(extremes.min) || !std::isfinite(extremes.max) || !std::isfinite(psd_tolerance)) {
        return check_failure();
    }
    if (extremes.min < -psd_tolerance) {
        return invalid_argument("objective.psd",
                                "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported.");
    }
    // An eigenvalue of -1 with tolerance 2 passes the test above and stops here; only a minimum of
    // zero or more is accepted.
    if (extremes.min < 0.0) {
        return unsupported("objective.psd",
                           "Negative eigenvalue within tolerance leaves PSD numerically unresolved; "
                           "coefficients were not repaired.");
    }

    return QuadraticCheckReport{
        SymmetryCheck{absolute_tolerance, relative_tolerance, b, symmetry_method},
        PsdCheck{absolute_tolerance, relative_tolerance, 0.0, psd_method, extremes.min, extremes.max},
    };
}

}  // namespace zkt::optimization
