// The skeleton path: which arrays it cuts out, wherever the seams of its string scan fall, and
// which of simdjson's kernels a run reads with.

#include "documents.hpp"

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/formats/problem_file.hpp>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace zkt::formats {
namespace {

using test::with_members;

// Restores the path thresholds a test changes.
struct Thresholds {
    std::uint64_t parallel = detail::parallel_threshold_bytes.load();
    std::uint64_t cut = detail::cut_threshold_bytes.load();
    std::uint64_t chunk = detail::scan_chunk_bytes.load();
    ~Thresholds() {
        detail::parallel_threshold_bytes = parallel;
        detail::cut_threshold_bytes = cut;
        detail::scan_chunk_bytes = chunk;
    }
};

bool same_end(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b) ||
           (std::isnan(*a) && std::isnan(*b));
}

// Temporal bounds hold the words "lower", "upper", "NaN" and "Infinity": their array is cut
// out like an array of numbers, and a seam of the string scan inside any of them, or inside
// any key around them, changes nothing.
TEST(Skeleton, ArraysOfIntervalsAreCutWhereverTheScanSeamsFall) {
    const Thresholds saved;
    const std::string text = with_members(
        R"("temporal":{"matrix":{"rows":3,"cols":4,"offsets":[0,1,2,3],"columns":[0,1,2],"values":[1,2,3]},)"
        R"("bounds":[{"lower":-1.5,"upper":1},{"upper":"Infinity"},{"lower":"NaN","upper":"-Infinity"}]})");
    ReadLimits one_thread;
    one_thread.threads = 1;
    const auto ordinary = read_problem(text, {}, one_thread);
    ASSERT_EQ(ordinary.index(), 0U) << describe(std::get<1>(ordinary));
    const auto& expected = std::get<0>(ordinary).declaration.temporal->bounds;
    ASSERT_EQ(expected.size(), 3U);
    EXPECT_TRUE(std::isnan(*expected[2].lower));

    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 16;
    for (std::uint64_t chunk = 1; chunk <= 96; ++chunk) {
        SCOPED_TRACE(chunk);
        detail::scan_chunk_bytes = chunk;
        const auto skeletons = detail::skeleton_reads_completed.load();
        const auto read = read_problem(text, {});
        ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
        EXPECT_EQ(detail::skeleton_reads_completed.load(), skeletons + 1);
        const auto& bounds = std::get<0>(read).declaration.temporal->bounds;
        ASSERT_EQ(bounds.size(), expected.size());
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            EXPECT_TRUE(same_end(bounds[i].lower, expected[i].lower)) << i;
            EXPECT_TRUE(same_end(bounds[i].upper, expected[i].upper)) << i;
        }
    }
}

// A string other than those words keeps its array in the skeleton, and a misspelt word is the
// ordinary path's error, wherever the seams fall.
TEST(Skeleton, OtherStringsAreNotCutAndFaultsAreExact) {
    const Thresholds saved;
    const std::string text = with_members(
        R"("temporal":{"matrix":{"rows":2,"cols":4,"offsets":[0,1,2],"columns":[0,1],"values":[1,2]},)"
        R"("bounds":[{"lower":-1.5,"upper":1},{"upper":"Infinite"}]})");
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 16;
    for (std::uint64_t chunk = 1; chunk <= 64; chunk += 7) {
        SCOPED_TRACE(chunk);
        detail::scan_chunk_bytes = chunk;
        const auto read = read_problem(text, {});
        ASSERT_EQ(read.index(), 1U);
        EXPECT_EQ(std::get<1>(read).pointer, "/temporal/bounds/1/upper");
        EXPECT_EQ(std::get<1>(read).message,
                  "expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found another string");
    }
}

// The suite runs again with simdjson's portable kernels forced (SIMDJSON_FORCE_IMPLEMENTATION,
// simdjson's own switch); that run must really read with them.
TEST(Skeleton, TheForcedKernelIsTheOneInUse) {
    const char* forced = std::getenv("SIMDJSON_FORCE_IMPLEMENTATION");
    if (forced == nullptr) {
        GTEST_SKIP() << "no kernel forced";
    }
    EXPECT_EQ(simdjson::get_active_implementation()->name(), forced);
}

}  // namespace
}  // namespace zkt::formats
