// Files are read in memory proportional to their size, each in a child process whose peak
// resident memory is measured. Hostile files (50 MB of NUL bytes, of '[' never closed, of
// brackets and stray bytes, of lists of domains never closed) are refused within three times
// the file plus 100 MB; large problems
// of the shapes that cost the most per byte (a temporal row and two unconstrained stages per
// transition; an inline set at every stage; a set of "sets" named by id at every stage) are read
// and resolved within what is stated below.

#include "scratch.hpp"

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/formats/formats.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZKT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZKT_UNDER_ASAN 1
#endif
#endif

namespace zkt::formats::test {
namespace {

constexpr std::size_t file_bytes = 50'000'000;

// The current resident memory of this process, in bytes (0 when it cannot be read).
double resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) * 1024.0;
        }
    }
    return 0.0;
}

// Reads `path` in a child: its exit code (0: a syntax error) and how far its resident memory
// grew past what it started with (the pages it shares with this process at the fork count in
// its peak, and whatever earlier tests left this process holding is not the reader's).
std::pair<int, double> read_in_child(const std::filesystem::path& path) {
    std::fflush(nullptr);
    const double before = resident_bytes();
    const pid_t child = ::fork();
    if (child == 0) {
        const auto read = read_problem_file(path);
        ::_exit(read.index() == 1 && std::get<1>(read).kind == ErrorKind::syntax ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        return {-1, 0.0};
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<double>(usage.ru_maxrss) * 1024.0 - before};
}

TEST(Memory, HostileFilesAreRefusedWithinThreeTimesTheirSize) {
#ifdef ZKT_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's own memory would be measured";
#endif
    const auto path = test::scratch_path("zkt_formats_hostile.json");
    std::vector<std::string> patterns = {std::string(1, '\0'), "[", "[x", "[1,", "{\"a\":["};
    // Lists of domains never closed, lexed once whatever their depth; each key costs a word of the
    // scan (more, when the suite runs with the scan cut in tiny chunks).
    if (detail::scan_chunk_bytes.load() == (std::uint64_t{4} << 20)) {
        patterns.push_back(R"({"states":[{)");
        patterns.push_back(R"({"stages":[{"states":[{"id":"x"}]},)");
    }
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        {
            std::ofstream out(path, std::ios::binary);
            std::string block;
            while (block.size() < (1U << 20)) {
                block += pattern;
            }
            for (std::size_t written = 0; written < file_bytes; written += block.size()) {
                out << block;
            }
        }
        const auto [code, growth] = read_in_child(path);
        EXPECT_EQ(code, 0);
        EXPECT_LE(growth, 3.0 * static_cast<double>(file_bytes) + 100e6);
    }
    std::filesystem::remove(path);
}


// Loads `path` (reads and resolves it, as `zkt check` does) in a child: whether it loaded, and
// how far the child's resident memory grew past what it started with.
std::pair<bool, double> load_in_child(const std::filesystem::path& path) {
    std::fflush(nullptr);
    const double before = resident_bytes();
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(load_problem_file(path).index() == 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        return {false, 0.0};
    }
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, static_cast<double>(usage.ru_maxrss) * 1024.0 - before};
}

// Writes the problem of n = m = 1, x(k+1) = x(k) + u(k), over `stages` transitions, its stage
// domains and any other members written by `write_rest` (the text that follows the states) and
// `write_first` (the text that precedes the controls), compact as bench/python/large_problems.py
// writes it; returns the file's size.
std::uint64_t write_problem(const std::filesystem::path& path, std::uint64_t stages,
                            const std::function<void(std::ostream&, std::uint64_t)>& control,
                            const std::function<void(std::ostream&, std::uint64_t)>& state,
                            const std::function<void(std::ostream&)>& write_rest,
                            const std::function<void(std::ostream&)>& write_first = {}) {
    {
        std::ofstream out(path, std::ios::binary);
        out << R"({"format":"zkt.problem/1","uncertainty_structure":"stage_product",)"
            << R"("objective_policy":{"assurance":"numerical","absolute_tolerance":1e-09,"relative_tolerance":1e-09},)"
            << R"("model":{"state_dimension":1,"control_dimension":1,"external_dimension":0,"time_domain":"discrete",)"
            << R"("dynamics":{"A":[[1]],"B":[[1]],"offset":[0]}},"state_times":[)";
        for (std::uint64_t k = 0; k <= stages; ++k) {
            out << (k == 0 ? "" : ",") << k;
        }
        out << R"(],"initial":{"point":[0]},)";
        if (write_first) {
            write_first(out);
        }
        out << R"("controls":{"continuous":{"stages":[)";
        for (std::uint64_t k = 0; k < stages; ++k) {
            out << (k == 0 ? "" : ",");
            control(out, k);
        }
        out << R"(]}},"states":[)";
        for (std::uint64_t k = 0; k <= stages; ++k) {
            out << (k == 0 ? "" : ",");
            state(out, k);
        }
        out << "],";
        write_rest(out);
        out << R"("objective":{"linear":{"coefficients":[1],"offset":0}}})";
    }
    return std::filesystem::file_size(path);
}

// The parallel reader as shipped: the suite also runs with its thresholds lowered (see
// CMakeLists.txt), which measures another reader.
bool reader_as_shipped() {
    return detail::parallel_threshold_bytes.load() == (std::uint64_t{1} << 20) &&
           detail::cut_threshold_bytes.load() == (std::uint64_t{64} << 10);
}

// Why a large problem's peak is not measured, if it is not: under the sanitizer its own memory
// would be, and with the reader's thresholds lowered another reader would be.
std::optional<std::string> not_measured() {
#ifdef ZKT_UNDER_ASAN
    return "the sanitizer's own memory would be measured";
#endif
    if (!reader_as_shipped()) {
        return "the reader's thresholds are lowered";
    }
    return std::nullopt;
}

// 500 k transitions, each with a temporal row x(k+1) - x(k) in a band and unconstrained stages:
// about 70 MB, loaded within three times the file and 100 MB (it took 4.7 times the file, the
// declaration being copied into the resolved problem).
TEST(Memory, TemporalRowsAreLoadedWithinThreeTimesTheFileAnd100MB) {
    if (const auto why = not_measured()) {
        GTEST_SKIP() << *why;
    }
    constexpr std::uint64_t stages = 500'000;
    const auto unconstrained = [](std::ostream& out, std::uint64_t) { out << R"({"unconstrained":1})"; };
    const auto path = test::scratch_path("zkt_formats_temporal.json");
    const std::uint64_t bytes = write_problem(path, stages, unconstrained, unconstrained, [](std::ostream& out) {
        out << R"("temporal":{"matrix":{"rows":)" << stages << R"(,"cols":)" << 2 * stages + 1 << R"(,"offsets":[)";
        for (std::uint64_t r = 0; r <= stages; ++r) {
            out << (r == 0 ? "" : ",") << 2 * r;
        }
        out << R"(],"columns":[)";
        for (std::uint64_t r = 0; r < stages; ++r) {
            out << (r == 0 ? "" : ",") << r << "," << r + 1;
        }
        out << R"(],"values":[)";
        for (std::uint64_t r = 0; r < stages; ++r) {
            out << (r == 0 ? "" : ",") << "-1.0000000000000002,1.0000000000000002";
        }
        out << R"(]},"bounds":[)";
        for (std::uint64_t r = 0; r < stages; ++r) {
            out << (r == 0 ? "" : ",") << R"({"lower":-1.)" << r % 997 << R"(,"upper":1.)" << r % 991 << "}";
        }
        out << "]},";
    });
    const auto [loaded, growth] = load_in_child(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(loaded);
    EXPECT_LE(growth, 3.0 * static_cast<double>(bytes) + 100e6) << "file " << bytes << " bytes";
}

// 100 k transitions whose every state and control stage is an H-polyhedron of its own, no two
// alike in any number: about 21 MB, loaded within eight times the file (it took 13.7 times; the
// text of a set is about 95 bytes, while the entry of its stage alone takes 144 bytes of the
// declaration and its storage 290 more).
TEST(Memory, InlineSetsAtEveryStageAreLoadedWithinEightTimesTheFile) {
    if (const auto why = not_measured()) {
        GTEST_SKIP() << *why;
    }
    constexpr std::uint64_t stages = 100'000;
    const auto inline_set = [](const char* kind) {
        return [kind](std::ostream& out, std::uint64_t k) {
            const std::string end = std::to_string(1.0 + static_cast<double>(k) * 1e-6);
            out << R"({"set":{"id":")" << kind << k << R"(","dimension":1,"h_polyhedron":{"H":[[)" << end
                << R"(],[-1]],"h":[)" << end << "," << end << "]}}}";
        };
    };
    const auto path = test::scratch_path("zkt_formats_inline_sets.json");
    const std::uint64_t bytes = write_problem(path, stages, inline_set("u"), inline_set("x"), [](std::ostream&) {});
    const auto [loaded, growth] = load_in_child(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(loaded);
    EXPECT_LE(growth, 8.0 * static_cast<double>(bytes)) << "file " << bytes << " bytes";
}

// 100 k transitions whose every state and control stage names a set of "sets" of its own by id:
// about 21 MB, loaded within six and a half times the file (it took 8.8 times, the parser
// indexing the whole list of sets, the table of ids holding a copy of each set's handle, and the
// text held whole until the end).
TEST(Memory, SetsNamedByIdAreLoadedWithinSixAndAHalfTimesTheFile) {
    if (const auto why = not_measured()) {
        GTEST_SKIP() << *why;
    }
    constexpr std::uint64_t stages = 100'000;
    const auto named = [](const char* kind) {
        return [kind](std::ostream& out, std::uint64_t k) { out << R"({"set":")" << kind << k << R"("})"; };
    };
    const auto shared_sets = [](std::ostream& out) {
        const auto set = [&](const char* kind, std::uint64_t k) {
            const std::string end = std::to_string(1.0 + static_cast<double>(k) * 1e-6);
            out << R"({"id":")" << kind << k << R"(","dimension":1,"h_polyhedron":{"H":[[1],[-1]],"h":[)" << end << ","
                << end << "]}}";
        };
        out << R"("sets":[)";
        for (std::uint64_t k = 0; k < stages; ++k) {
            set("u", k);
            out << ",";
        }
        for (std::uint64_t k = 0; k <= stages; ++k) {
            out << (k == 0 ? "" : ",");
            set("x", k);
        }
        out << "],";
    };
    const auto path = test::scratch_path("zkt_formats_named_sets.json");
    const std::uint64_t bytes =
        write_problem(path, stages, named("u"), named("x"), [](std::ostream&) {}, shared_sets);
    const auto [loaded, growth] = load_in_child(path);
    std::filesystem::remove(path);
    EXPECT_TRUE(loaded);
    EXPECT_LE(growth, 6.5 * static_cast<double>(bytes)) << "file " << bytes << " bytes";
}

}  // namespace
}  // namespace zkt::formats::test
