// CandidateFileReader: files read one after another with the memory of each read kept for the
// next give, file by file, what read_candidate_file gives for that file alone.

#include "scratch.hpp"

#include <zkt/formats/candidate_file.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZKT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZKT_UNDER_ASAN 1
#endif
#endif

namespace zkt::formats {
namespace {

namespace fs = std::filesystem;
using test::scratch_path;

// `rows` rows of `width` numbers, each a little different.
std::string rows_text(int rows, int width, double scale) {
    std::string text = "[";
    for (int i = 0; i < rows; ++i) {
        text.append(i == 0 ? "[" : ",[");
        for (int j = 0; j < width; ++j) {
            text.append(j == 0 ? "" : ",").append(std::to_string(scale * (i + 0.125 * j)));
        }
        text.push_back(']');
    }
    text.push_back(']');
    return text;
}

std::string candidate(const std::string& states, const std::string& controls, const std::string& more = "") {
    return R"({"format":"zkt.candidate/1",)" + more + R"("states":)" + states + R"(,"controls":)" + controls +
           R"(,"original_objective":1.5})";
}

void expect_same(const FormatResult<std::monostate>& got, const CandidateFile& file,
                 const FormatResult<CandidateFile>& alone, const fs::path& path) {
    SCOPED_TRACE(path.filename().string());
    ASSERT_EQ(got.index(), alone.index()) << (got.index() == 1 ? describe(std::get<1>(got)) : describe(std::get<1>(alone)));
    if (alone.index() == 1) {
        const FormatError& expected = std::get<1>(alone);
        const FormatError& error = std::get<1>(got);
        EXPECT_EQ(describe(error), describe(expected));
        EXPECT_EQ(error.kind, expected.kind);
        EXPECT_EQ(error.file, expected.file);
        EXPECT_EQ(error.pointer, expected.pointer);
        EXPECT_EQ(error.line, expected.line);
        EXPECT_EQ(error.column, expected.column);
        EXPECT_EQ(error.offset, expected.offset);
        EXPECT_EQ(error.message, expected.message);
        // Nothing of an earlier file is left in the one a failed read leaves.
        EXPECT_TRUE(file.witness == verification::TrajectoryWitness());
        EXPECT_FALSE(file.absolute_tolerance || file.relative_tolerance || file.deadline_ms);
        return;
    }
    const CandidateFile& expected = std::get<0>(alone);
    EXPECT_TRUE(file.witness == expected.witness);
    EXPECT_EQ(file.absolute_tolerance, expected.absolute_tolerance);
    EXPECT_EQ(file.relative_tolerance, expected.relative_tolerance);
    EXPECT_EQ(file.deadline_ms, expected.deadline_ms);
    EXPECT_EQ(file.names_problem, expected.names_problem);
}

class CandidateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_path("zkt_formats_candidate_file_reader");
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        std::ofstream(folder_ / "data" / "u.csv") << "0.25\n0.75\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The first `size` bytes of `path`.
    fs::path cut_copy(const fs::path& path, const std::string& name, std::uintmax_t size) {
        const fs::path copy = folder_ / name;
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        fs::resize_file(copy, size);
        return copy;
    }

    // Every file through one reader, and each alone.
    void expect_each_as_alone(const std::vector<fs::path>& paths) {
        CandidateFileReader reader;
        CandidateFile file;
        for (const fs::path& path : paths) {
            const FormatResult<std::monostate> got = reader.read(path, file);
            expect_same(got, file, read_candidate_file(path), path);
        }
    }

    fs::path folder_;
};

TEST_F(CandidateFiles, EachReadAsAloneWhateverCameBefore) {
    const std::string claims =
        R"("problem":"p","assurance":"validated","max_residuals":5,"tolerances":{"absolute":0.5},"deadline_ms":7,)"
        R"("outcome":{"subject":"p","outcome":0},"bounds":{"lower":{"value":0.5,"subject":"p"}},)";
    const fs::path large = write("large.json", candidate(rows_text(30000, 2, 0.001), rows_text(29999, 1, 0.5)));
    ASSERT_GT(fs::file_size(large), std::uintmax_t{1} << 20);  // a buffer of its own mapping
    std::vector<fs::path> paths = {
        write("claims.json", candidate(rows_text(3, 2, 1.0), rows_text(2, 1, 1.0), claims)),
        // Wider rows, more of them, and none of the claims or options: nothing of the first stays.
        write("plain.json", candidate(rows_text(6, 4, 2.0), rows_text(5, 3, 2.0))),
        // Faults after rows were read: a row that is no row, a number that is none, a cut text.
        write("bad-row.json", candidate("[[1,2],[3,4],5]", "[[1]]")),
        write("bad-number.json", candidate("[[1,2],[3,\"x\"]]", "[[1]]")),
        write("cut.json", candidate(rows_text(4, 2, 3.0), "[[1]]").substr(0, 60)),
        folder_ / "missing.json",
        folder_ / "data",
        write("empty.json", ""),
        // Fewer and shorter rows than any before, then rows from an array file.
        write("short.json", candidate("[[9],[8]]", "[[7]]", R"("problem":"q",)")),
        write("csv.json", candidate(rows_text(3, 1, 1.0), R"({"csv":"data/u.csv"})")),
        large,
        write("small-after-large.json", candidate(rows_text(2, 3, 4.0), rows_text(1, 2, 4.0))),
        // The large file cut short, read after it: the reader must not read on into the text
        // the buffer still holds from the whole file.
        cut_copy(large, "large-cut.json", fs::file_size(large) / 2),
        cut_copy(large, "large-cut-in-number.json", fs::file_size(large) - 300),
        write("byte-order-mark.json", "\xEF\xBB\xBF" + candidate("[[1]]", "[]")),
        write("plain-again.json", candidate(rows_text(6, 4, 2.0), rows_text(5, 3, 2.0))),
    };
    expect_each_as_alone(paths);

    // The values read are the file's own (not merely the same as some other read's).
    CandidateFileReader reader;
    CandidateFile file;
    ASSERT_EQ(reader.read(paths[0], file).index(), 0U);
    ASSERT_EQ(reader.read(paths[8], file).index(), 0U);
    EXPECT_EQ(file.witness.states, (std::vector<std::vector<double>>{{9.0}, {8.0}}));
    EXPECT_EQ(file.witness.controls, (std::vector<std::vector<double>>{{7.0}}));
    EXPECT_EQ(file.witness.problem, "q");
    EXPECT_EQ(file.witness.max_residuals, verification::TrajectoryWitness().max_residuals);
    EXPECT_FALSE(file.absolute_tolerance || file.deadline_ms || file.witness.outcome);
    ASSERT_EQ(reader.read(paths[1], file).index(), 0U);
    EXPECT_FALSE(file.names_problem);
    EXPECT_TRUE(file.witness.problem.empty());
}

// `values` cut into rows of `length`.
std::vector<std::vector<double>> nested(const std::vector<double>& values, std::uint64_t length) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; length != 0 && i < values.size(); i += length) {
        rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i),
                          values.begin() + static_cast<std::ptrdiff_t>(i + length));
    }
    return rows;
}

// read_candidate_file with flat arrays: the rows of the expected shapes there, row after row;
// any other shape, in either trajectory, read nested as without; errors the same.
TEST_F(CandidateFiles, FlatReadsOfTheExpectedShapesAndNestedOtherwise) {
    struct Case {
        fs::path path;
        std::uint64_t n, m, horizon;
        bool flat;
    };
    const std::vector<Case> cases = {
        {write("fits.json", candidate("[[1,2],[3,4],[5,6]]", "[[7],[8]]")), 2, 1, 2, true},
        {write("row-long.json", candidate("[[1,2],[3,4,9],[5,6]]", "[[7],[8]]")), 2, 1, 2, false},
        {write("last-short.json", candidate("[[1,2],[3,4],[5]]", "[[7],[8]]")), 2, 1, 2, false},
        {write("first-short.json", candidate("[[1,2],[3,4],[5,6]]", "[[],[8]]")), 2, 1, 2, false},
        {write("few-controls.json", candidate("[[1,2],[3,4],[5,6]]", "[[7]]")), 2, 1, 2, false},
        {write("many-states.json", candidate("[[1,2],[3,4],[5,6],[7,8]]", "[[7],[8]]")), 2, 1, 2, false},
        {write("no-columns.json", candidate("[[],[],[]]", "[[],[]]")), 0, 0, 2, true},
        {write("csv.json", candidate("[[1],[2],[3]]", R"({"csv":"data/u.csv"})")), 1, 1, 2, true},
        {write("csv-other.json", candidate("[[1],[2],[3]]", R"({"csv":"data/u.csv"})")), 1, 2, 2, false},
        {write("large.json", candidate(rows_text(30000, 2, 0.001), rows_text(29999, 1, 0.5))), 2, 1, 29999, true},
        {write("large-other.json", candidate(rows_text(30000, 2, 0.001), rows_text(29999, 1, 0.5))), 2, 1, 29998,
         false},
        {write("bad-number.json", candidate("[[1,2],[3,\"x\"],[5,6]]", "[[7],[8]]")), 2, 1, 2, false},
        {write("cut.json", candidate("[[1,2],[3,4],[5,6]]", "[[7],[8]]").substr(0, 40)), 2, 1, 2, false},
        {folder_ / "missing.json", 2, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const FormatResult<CandidateFile> alone = read_candidate_file(c.path);
        FlatTrajectory flat{c.n, c.m, c.horizon, {99.0}, {99.0}, true};
        const FormatResult<CandidateFile> got = read_candidate_file(c.path, flat);
        ASSERT_EQ(got.index(), alone.index());
        if (alone.index() == 1) {
            EXPECT_EQ(describe(std::get<1>(got)), describe(std::get<1>(alone)));
            EXPECT_EQ(std::get<1>(got).pointer, std::get<1>(alone).pointer);
            EXPECT_FALSE(flat.flat);
            EXPECT_TRUE(flat.states.empty() && flat.controls.empty());
            continue;
        }
        EXPECT_EQ(flat.flat, c.flat);
        CandidateFile file = std::get<0>(got);
        if (flat.flat) {
            EXPECT_TRUE(file.witness.states.empty() && file.witness.controls.empty());
            EXPECT_EQ(flat.states.size(), (c.horizon + 1) * c.n);
            EXPECT_EQ(flat.controls.size(), c.horizon * c.m);
            file.witness.states = nested(flat.states, c.n);
            file.witness.controls = nested(flat.controls, c.m);
            if (c.n == 0) file.witness.states.resize(c.horizon + 1);
            if (c.m == 0) file.witness.controls.resize(c.horizon);
        } else {
            EXPECT_TRUE(flat.states.empty() && flat.controls.empty());
        }
        const CandidateFile& expected = std::get<0>(alone);
        EXPECT_TRUE(file.witness == expected.witness);
        EXPECT_EQ(file.names_problem, expected.names_problem);
    }
}

TEST_F(CandidateFiles, TheSameFileRewrittenLargerOrSmallerIsReadAsItIsNow) {
    const fs::path path = folder_ / "candidate.json";
    CandidateFileReader reader;
    CandidateFile file;
    for (const int rows : {3, 300, 30, 3000, 2}) {
        write("candidate.json", candidate(rows_text(rows, 2, 1.0), rows_text(rows - 1, 1, 1.0)));
        expect_same(reader.read(path, file), file, read_candidate_file(path), path);
        EXPECT_EQ(file.witness.states.size(), static_cast<std::size_t>(rows));
    }
}

TEST_F(CandidateFiles, TheReaderHonoursItsLimits) {
    const fs::path path = write("candidate.json", candidate(rows_text(50, 2, 1.0), rows_text(49, 1, 1.0)));
    ReadLimits limits;
    limits.max_document_bytes = 100;
    CandidateFileReader reader(limits);
    CandidateFile file;
    expect_same(reader.read(path, file), file, read_candidate_file(path, limits), path);
    const fs::path small = write("small.json", candidate("[[1]]", "[]"));
    expect_same(reader.read(small, file), file, read_candidate_file(small, limits), small);
}

long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults of reading `path` `reads` times, in a child, with glibc set as Dask's nanny sets
// its workers (MALLOC_TRIM_THRESHOLD_=65536, which also fixes the mmap threshold at 128 kB: every
// block that large is mapped, and faulted in, afresh) and every free page given back before each
// read: by one reader, and by read_candidate_file.
std::pair<long, long> faults_reading(const fs::path& path, int reads) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return {-1, -1};
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::mallopt(M_TRIM_THRESHOLD, 65536);
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        ReadLimits limits;
        limits.threads = 1;  // as the batch reads: several threads would take memory of their own
        CandidateFileReader reader(limits);
        CandidateFile file;
        const auto read_once = [&](int pass) {
            return (pass == 0 ? reader.read(path, file).index() : read_candidate_file(path, limits).index()) == 0;
        };
        long counts[2] = {0, 0};
        for (int pass = 0; pass < 2; ++pass) {
            bool read = read_once(pass);  // warm
            for (int i = 0; i < reads; ++i) {
                ::malloc_trim(0);  // every free page back to the system, wherever it lies
                const long before = minor_faults();
                read = read_once(pass) && read;
                counts[pass] += minor_faults() - before;
            }
            counts[pass] = read ? counts[pass] : -1;
        }
        const bool written = ::write(pipe_ends[1], counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    long counts[2] = {-1, -1};
    const bool read = ::read(pipe_ends[0], counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
    ::close(pipe_ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !read) {
        return {-1, -1};
    }
    return {counts[0], counts[1]};
}

// A file of T = 2000 stages (n = 4, m = 2, some 200 kB) read again by one reader faults in no
// page of its own: its text, the parser's index and its rows stay where the first read put them.
TEST_F(CandidateFiles, ReadingAgainFaultsInNoMemoryUnderDasksMallocSettings) {
#ifdef ZKT_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator takes no glibc settings";
#endif
    const fs::path path = write("long.json", candidate(rows_text(2001, 4, 0.001), rows_text(2000, 2, 0.5)));
    constexpr int reads = 20;
    const auto [kept, fresh] = faults_reading(path, reads);
    ASSERT_GE(kept, 0);
    // Fresh buffers fault in (most of) the text's pages at every read; kept ones none.
    EXPECT_GE(fresh, reads * static_cast<long>(fs::file_size(path) / 4096) / 2);
    EXPECT_LE(kept, reads);
}

}  // namespace
}  // namespace zkt::formats
