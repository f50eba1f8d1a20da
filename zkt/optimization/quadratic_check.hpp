#pragma once

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>

#include <string>

namespace zkt::optimization {

// How the symmetry of a quadratic matrix was judged.
struct SymmetryCheck {
    double absolute_tolerance = 0.0;
    double relative_tolerance = 0.0;
    double max_asymmetry = 0.0;  // largest |Q(i,j) - Q(j,i)|
    std::string method;          // always "zkt.objectives.symmetry.v1"

    friend bool operator==(const SymmetryCheck&, const SymmetryCheck&) = default;
};

// How positive semidefiniteness was judged, from the eigenvalues of the symmetric part.
struct PsdCheck {
    double absolute_tolerance = 0.0;
    double relative_tolerance = 0.0;
    double eigenvalue_floor = 0.0;  // always 0.0
    std::string method;             // always "zkt.objectives.eigen-3.4.0.symmetric-part.v1"
    double min_eigenvalue = 0.0;
    double max_eigenvalue = 0.0;

    friend bool operator==(const PsdCheck&, const PsdCheck&) = default;
};

// The record of an accepted quadratic, stored with the objective.
struct QuadraticCheckReport {
    SymmetryCheck symmetry;
    PsdCheck psd;

    friend bool operator==(const QuadraticCheckReport&, const QuadraticCheckReport&) = default;
};

// The method texts the two checks record.
inline constexpr const char* symmetry_method = "zkt.objectives.symmetry.v1";
inline constexpr const char* psd_method = "zkt.objectives.eigen-3.4.0.symmetric-part.v1";

// Decides whether the square matrix q is symmetric within
// relative_tolerance * max|q| + absolute_tolerance and positive semidefinite.
// Alternative 0 the report (accepted), 1 a diagnostic (rejected),
// 2 an arithmetic failure (the decision could not be made in binary64).
// q is never modified; the eigenvalues are those of its scaled symmetric part.
// A matrix that is not square (or an empty handle) is rejected with the shape diagnostic.
// Throws only std::bad_alloc.
ArithmeticResult<QuadraticCheckReport> check_quadratic(const numeric::MatrixHandle& q,
                                                       double absolute_tolerance,
                                                       double relative_tolerance);

}  // namespace zkt::optimization
