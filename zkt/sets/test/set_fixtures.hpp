/*
 * Builds small matrices, vectors, metadata and claims from literals, and holds the diagnostics
 * that set tests compare against. Results of the numeric and set factories are variants whose
 * alternative 0 is the success value. The builders unwrap it directly, while `stored` does so for
 * set results and reports a failure instead of throwing.
 */
#pragma once

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/test/test_support.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/sets/sets.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zkt::sets::test {

using numeric::test::diagnostic_of;

inline numeric::MatrixHandle matrix(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    auto made = numeric::make_dense_matrix(numeric::DenseMatrixDeclaration{rows, cols, std::move(values)});
    // EXPECT only records a rejected declaration; std::get<0> then throws std::bad_variant_access,
    // which ends the calling test.
    EXPECT_EQ(made.index(), 0u);
    return std::get<0>(made);
}

// A rows x cols matrix of zeros.
inline numeric::MatrixHandle zeros(std::uint64_t rows, std::uint64_t cols) {
    // The value count must match the shape; zeros(0, 1) passes an empty list yet still declares
    // one column.
    return matrix(rows, cols, std::vector<double>(rows * cols, 0.0));
}

inline numeric::VectorHandle vector(std::vector<double> values) {
    auto made = numeric::make_vector(numeric::view_of(values));
    EXPECT_EQ(made.index(), 0u);
    return std::get<0>(made);
}

inline SetMetadata meta(std::string id, std::uint64_t ambient, std::vector<std::string> labels = {}) {
    return SetMetadata{std::move(id), ambient, std::move(labels)};
}

inline AffineDimensionClaim claim(std::uint64_t affine_dimension, std::int32_t kind) {
    return AffineDimensionClaim{affine_dimension, kind, UnestablishedSupport{}};
}

// The unit interval [0, 1] written as x <= 1 and -x <= 0.
inline HPolyhedronData unit_interval() {
    // The last two arguments are an equality system without rows; its matrix keeps one column to
    // match the dimension.
    return HPolyhedronData{matrix(2, 1, {1.0, -1.0}), vector({1.0, 0.0}), zeros(0, 1), vector({})};
}

inline Diagnostic invalid(std::string field, std::string message) {
    return Diagnostic{DiagnosticCode::invalid_argument, std::move(field), std::move(message)};
}

// Diagnostics shared by every factory.
inline const Diagnostic empty_id = invalid("sets.id", "Set identity must be nonempty.");
inline const Diagnostic label_count = invalid("sets.labels", "Supply no labels or one label per ambient coordinate.");
inline const Diagnostic bad_label = invalid("sets.labels", "Coordinate labels must be nonempty and unique.");
inline const Diagnostic affine_too_large =
    invalid("sets.affine_dimension", "Affine dimension cannot exceed ambient dimension.");

template <class Made>
const detail::Storage& stored(const Made& made) {
    // The index is tested first because std::get<0> throws on the other alternative; the second
    // test catches a null pointer.
    if (made.index() != 0 || !std::get<0>(made)) {
        ADD_FAILURE() << "expected stored set data";
        // ADD_FAILURE does not return, and a reference is still owed: the static keeps this
        // placeholder alive after the call.
        static const StoragePtr none = std::get<0>(make_empty_set(meta("none", 0)));
        return *none;
    }
    // The reference owns nothing, so `made` should outlive its use.
    return *std::get<0>(made);
}

}  // namespace zkt::sets::test
