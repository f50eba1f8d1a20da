// Factories given Frozen declarations: the same checks as for authored ones, and the numbers
// kept where the declaration holds them.
#include <zkt/numeric/detail/frozen_access.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace zkt::numeric {
namespace {

using test::diagnostic_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

template <class T>
Frozen<T> frozen(T value) {
    return detail::adopt(std::move(value));
}

// Every coefficient reads the same, bit for bit.
void expect_same_reads(const MatrixHandle& a, const MatrixHandle& b) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    for (std::uint64_t i = 0; i < a.rows(); ++i) {
        for (std::uint64_t j = 0; j < a.cols(); ++j) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.at(i, j)), std::bit_cast<std::uint64_t>(b.at(i, j)));
        }
    }
}

// A declaration refused by the copying factory is refused by the sharing one with the same
// diagnostic; one accepted by both reads back the same.
TEST(FrozenDeclarations, AreCheckedAsAuthoredOnes) {
    const std::vector<DenseMatrixDeclaration> dense_cases = {
        {std::uint64_t{1} << 33, std::uint64_t{1} << 33, {}},
        {2, 3, {1, 2, 3, 4, 5}},
        {0, 5, {1}},
        {2, 3, {1, 2, 3, 4, nan, 6}},
        {1, 1, {-inf}},
        {2, 2, {1, -0.0, 3, 4}},
        {0, 5, {}},
        {5, 0, {}},
    };
    for (const DenseMatrixDeclaration& declaration : dense_cases) {
        SCOPED_TRACE(declaration.values.size());
        const auto copied = make_dense_matrix(declaration);
        const auto shared = make_dense_matrix(frozen(declaration));
        ASSERT_EQ(copied.index(), shared.index());
        if (const Diagnostic* expected = diagnostic_of(copied)) {
            EXPECT_EQ(*diagnostic_of(shared), *expected);
            continue;
        }
        const MatrixHandle a = std::get<0>(copied);
        const MatrixHandle b = std::get<0>(shared);
        expect_same_reads(a, b);
        const DenseView va = std::get<0>(a.view());
        const DenseView vb = std::get<0>(b.view());
        EXPECT_EQ(va.size, vb.size);
        EXPECT_EQ(va.row_stride, vb.row_stride);
        EXPECT_EQ(va.col_stride, vb.col_stride);
        EXPECT_EQ(va.layout, vb.layout);
    }

    const std::vector<CsrMatrixDeclaration> csr_cases = {
        {1, 3, {5}, {0, 1}, {1, 2, nan}},
        {2, 3, {0, 0}, {}, {}},
        {3, 3, {0, 2, 1, 3}, {0, 1, 2}, {1, 2, 3}},
        {1, 3, {0, 2}, {1, 1}, {1, 2}},
        {1, 3, {0, 2}, {0, 2}, {1, inf}},
        {2, 4, {0, 2, 3}, {0, 3, 1}, {1, -0.0, 2}},
    };
    for (const CsrMatrixDeclaration& declaration : csr_cases) {
        SCOPED_TRACE(declaration.offsets.size());
        const auto copied = make_csr_matrix(declaration);
        const auto shared = make_csr_matrix(frozen(declaration));
        ASSERT_EQ(copied.index(), shared.index());
        if (const Diagnostic* expected = diagnostic_of(copied)) {
            EXPECT_EQ(*diagnostic_of(shared), *expected);
            continue;
        }
        expect_same_reads(std::get<0>(copied), std::get<0>(shared));
    }

    for (const std::vector<double>& values : {std::vector<double>{}, {1.0, nan}, {inf}, {-0.0, 2.0}}) {
        const auto copied = make_vector(view_of(values));
        const auto shared = make_vector(frozen(values));
        ASSERT_EQ(copied.index(), shared.index());
        if (const Diagnostic* expected = diagnostic_of(copied)) {
            EXPECT_EQ(*diagnostic_of(shared), *expected);
            continue;
        }
        EXPECT_TRUE(std::ranges::equal(std::get<0>(copied).values(), std::get<0>(shared).values()));
    }
}

// The storage keeps the Frozen lists themselves, and with them the value they lie in, however
// long the handle outlives every other reference.
TEST(FrozenDeclarations, AreSharedNotCopied) {
    MatrixHandle dense;
    MatrixHandle csr;
    VectorHandle vector;
    const double* dense_values = nullptr;
    const std::uint64_t* csr_indices = nullptr;
    const double* vector_values = nullptr;
    {
        const auto matrix = frozen(DenseMatrixDeclaration{2, 2, {1.0, 2.0, 3.0, 4.0}});
        dense = std::get<0>(make_dense_matrix(matrix));
        dense_values = matrix->values.data();
        const auto sparse = frozen(CsrMatrixDeclaration{2, 3, {0, 1, 2}, {2, 0}, {5.0, 6.0}});
        csr = std::get<0>(make_csr_matrix(sparse));
        csr_indices = sparse->indices.data();
        const auto list = frozen(std::vector<double>{7.0, 8.0});
        vector = std::get<0>(make_vector(list));
        vector_values = list->data();
    }
    EXPECT_EQ(std::get<0>(dense.view()).data, dense_values);
    EXPECT_EQ(dense.at(1, 0), 3.0);
    EXPECT_EQ(std::get<1>(csr.view()).indices.data(), csr_indices);
    EXPECT_EQ(csr.at(0, 2), 5.0);
    EXPECT_EQ(csr.at(1, 0), 6.0);
    EXPECT_EQ(vector.values().data(), vector_values);
    EXPECT_EQ(vector.at(1), 8.0);

    // A part shares the whole value's ownership.
    const auto whole = frozen(std::vector<DenseMatrixDeclaration>{{1, 1, {9.0}}});
    const Frozen<DenseMatrixDeclaration> first = detail::part(whole, (*whole)[0]);
    EXPECT_EQ(first.shared().use_count(), 2);
    EXPECT_EQ(&*first, whole->data());
}

// A list known to be finite skips only the finiteness test; any other list is read.
TEST(FrozenDeclarations, KnowOnlyTheListsTestedFinite) {
    DenseMatrixDeclaration declaration{1, 3, {1.0, nan, 3.0}};
    auto tested = std::make_shared<detail::FiniteRuns>();
    tested->seal();
    const auto untested = detail::adopt(std::move(declaration), tested);
    EXPECT_FALSE(untested.known_finite(untested->values));
    EXPECT_EQ(*diagnostic_of(make_dense_matrix(untested)),
              invalid_argument("numeric.values", "Numeric coefficients must be finite doubles."));

    std::vector<double> values(300, 0.5);
    auto noted = std::make_shared<detail::FiniteRuns>();
    const double* first = values.data();
    noted->add(values);
    noted->seal();
    const auto list = detail::adopt(std::move(values), noted);
    ASSERT_EQ(list->data(), first);  // moving the list kept its buffer
    EXPECT_TRUE(list.known_finite(*list));
    EXPECT_FALSE(list.known_finite(std::span<const double>(list->data(), 299)));
    const auto copy = Frozen<std::vector<double>>::copy_of(*list);  // made without a record of tests
    EXPECT_FALSE(copy.known_finite(*copy));
}

// Outside the library a Frozen value is only ever a copy of its own: no one can freeze a value
// whose lists they still reach (and change them after a factory's checks), claim a list tested
// finite, or take a "piece" that lies outside the value.
template <class T>
concept copyable_in = requires(const T& value) { Frozen<T>::copy_of(value); };
template <class T>
concept adoptable_from_outside = requires(T value) { Frozen<T>::adopt(std::move(value), nullptr); };
template <class T>
concept divisible_from_outside = requires(const Frozen<T>& whole, const T& piece) { whole.part(piece); };
static_assert(copyable_in<std::vector<double>>);
static_assert(!adoptable_from_outside<std::vector<double>> && !divisible_from_outside<std::vector<double>>);

}  // namespace
}  // namespace zkt::numeric
