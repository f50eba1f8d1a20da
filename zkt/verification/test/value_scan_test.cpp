// The candidate's scan under each kernel (AVX-512, AVX2 and portable, where the processor has
// them) against a plain loop: finiteness, a nonzero magnitude below the bound, and the copy bit
// for bit, over lengths that end anywhere in a register, with the special value anywhere.

#include "comparisons.hpp"

#include <zkt/verification/detail/value_scan.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zkt::verification::test {
namespace {

TEST(ValueScan, EachKernelFindsWhatAPlainLoopFinds) {
    const double specials[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 0x1p-501, -0x1p-501, 0x1p-500, 4e-320,
                               -0.0, 0.0, std::numeric_limits<double>::max()};
    std::mt19937_64 rng(7);
    for (const guarded::ColumnKernel kernel :
         {guarded::ColumnKernel::portable, guarded::ColumnKernel::avx2, guarded::ColumnKernel::avx512}) {
        if (static_cast<int>(kernel) > static_cast<int>(guarded::widest_column_kernel())) continue;
        for (std::size_t count = 0; count < 40; ++count) {
            for (std::size_t at = 0; at <= count; ++at) {
                for (const double special : specials) {
                    std::vector<double> values(count);
                    for (double& v : values) v = std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
                    if (at < count) values[at] = special;
                    bool finite = true;
                    bool small = false;
                    for (const double v : values) {
                        finite = finite && std::isfinite(v);
                        small = small || (v != 0.0 && std::fabs(v) < 0x1p-500);
                    }
                    std::vector<double> copy(count, 1.0);
                    bool below = false;
                    EXPECT_EQ(guarded::scan_values(kernel, copy.data(), values.data(), count, below), finite);
                    EXPECT_EQ(below, small) << count << " " << at << " " << special;
                    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(same_bits(copy[i], values[i]));
                    bool below_without_copy = true;  // left as it was
                    EXPECT_EQ(guarded::scan_values(kernel, nullptr, values.data(), count, below_without_copy), finite);
                    EXPECT_TRUE(below_without_copy);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zkt::verification::test
