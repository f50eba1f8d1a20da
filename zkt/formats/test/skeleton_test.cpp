// The skeleton path: which arrays it cuts out, wherever the seams of its string scan fall, and
// which of simdjson's kernels a run reads with.

#include "documents.hpp"
#include "sample_problems.hpp"
#include "scratch.hpp"

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/formats/candidate_file.hpp>
#include <zkt/formats/problem_file.hpp>
#include <zkt/sets/sets.hpp>

#include <simdjson.h>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zkt::formats {
namespace {

using test::with_members;

// Restores the path thresholds a test changes.
struct Thresholds {
    std::uint64_t parallel = detail::parallel_threshold_bytes.load();
    std::uint64_t cut = detail::cut_threshold_bytes.load();
    std::uint64_t chunk = detail::scan_chunk_bytes.load();
    std::uint64_t piece = detail::list_piece_bytes.load();
    ~Thresholds() {
        detail::parallel_threshold_bytes = parallel;
        detail::cut_threshold_bytes = cut;
        detail::scan_chunk_bytes = chunk;
        detail::list_piece_bytes = piece;
    }
};

bool same_end(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b) ||
           (std::isnan(*a) && std::isnan(*b));
}

// The same error, in the same place.
void expect_same_error(const FormatError& error, const FormatError& expected) {
    EXPECT_EQ(error.pointer, expected.pointer);
    EXPECT_EQ(error.message, expected.message);
    EXPECT_EQ(error.line, expected.line);
    EXPECT_EQ(error.column, expected.column);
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

// Lists of stage domains are cut out whole, their elements counted exactly and cut in pieces
// between elements, however strings, brackets and keys inside them would mislead a search by
// bytes: ids holding quotes, brackets, commas and the keys themselves, escaped backslashes, a
TEST(Skeleton, ListsOfDomainsAreCutBetweenTheirElements) {
    // An id whose text is a\"],"states":[{"set":{ (an escaped backslash, then an escaped quote).
    const std::string tricky_id = R"(a\\\"],\"states\":[{\"set\":{)";
    const std::string set = R"({"set":{"id":")" + tricky_id + R"(","dimension":1,"h_polyhedron":{"H":[[1],[-1]],"h":[1,1]}}})";
    const std::string states = "[" + set + R"(,{"unconstrained":1},{"point":[0.5]},)" + set + "]";
    const std::string text = R"({"states":)" + states + R"(,"labels":{"states":["x"]},"external":{"known":{"stages":[[1],[2]]}}})";
    for (const std::uint64_t piece : {std::uint64_t{1}, std::uint64_t{40}, std::uint64_t{1} << 20}) {
        for (std::uint64_t chunk = 1; chunk <= 96; chunk += 5) {
            SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(chunk));
            const Thresholds saved;
            detail::cut_threshold_bytes = 16;
            detail::scan_chunk_bytes = chunk;
            detail::list_piece_bytes = piece;
            bool hostile = false;
            const auto skeleton = detail::cut_number_arrays(text, 1, hostile);
            ASSERT_TRUE(skeleton);
            ASSERT_EQ(skeleton->lists.size(), 1U);
            ASSERT_TRUE(skeleton->lists[0]);
            EXPECT_EQ(skeleton->arrays[0], states);
            const detail::DomainList& list = *skeleton->lists[0];
            EXPECT_EQ(list.count, 4U);
            // The pieces are the elements, in order, with the commas between them.
            std::string joined = "[";
            for (const std::string_view p : list.pieces) {
                if (joined.size() > 1) {
                    joined.append(",");
                }
                joined.append(p);
            }
            joined.append("]");
            EXPECT_EQ(joined, states);
            // A piece ends at the first comma after it has reached its length: after the first set
            // (more than 40 bytes), and again only at the end.
            EXPECT_EQ(list.pieces.size(), piece == 1 ? 4U : piece == 40 ? 2U : 1U);
            EXPECT_EQ(skeleton->text.text(),
                      R"({"states":[],"labels":{"states":["x"]},"external":{"known":{"stages":[[1],[2]]}}})");
        }
    }
}

// A problem whose lists of domains are read in pieces is the one the ordinary path reads, and a
// fault in a piece is the ordinary path's error, in place.
TEST(Skeleton, ListsReadInPiecesReadAsTheOrdinaryPathDoes) {
    std::string stages;
    for (int k = 0; k < 40; ++k) {
        const std::string n = std::to_string(k);
        stages.append(k == 0 ? "" : ",").append(R"({"set":{"id":"u)").append(n);
        stages.append(R"(","dimension":1,"h_polyhedron":{"H":[[1],[-1]],"h":[)").append(n).append(",").append(n);
        stages.append("]}}}");
    }
    const std::string text = test::with(with_members(R"("labels":{"controls":["u"]})"),
                                        R"({"unconstrained":1}]}})", stages + "]}}");
    const std::string faulty = test::with(text, R"("h":[39,39])", R"("h":[39])");
    ReadLimits one_thread;
    one_thread.threads = 1;
    const auto ordinary = read_problem(text, {}, one_thread);
    ASSERT_EQ(ordinary.index(), 0U) << describe(std::get<1>(ordinary));
    const auto ordinary_fault = read_problem(faulty, {}, one_thread);
    ASSERT_EQ(ordinary_fault.index(), 1U);

    const Thresholds saved;
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 16;
    detail::list_piece_bytes = 100;
    const auto skeletons = detail::skeleton_reads_completed.load();
    const auto read = read_problem(text, {});
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    EXPECT_EQ(detail::skeleton_reads_completed.load(), skeletons + 1);
    const auto& controls = std::get<problem::ContinuousControls>(std::get<0>(read).declaration.controls).stages;
    const auto& expected = std::get<problem::ContinuousControls>(std::get<0>(ordinary).declaration.controls).stages;
    ASSERT_EQ(controls.size(), 40U);
    ASSERT_EQ(expected.size(), 40U);
    for (std::size_t k = 0; k < controls.size(); ++k) {
        const auto& handle = std::get<problem::SetDomain>(controls[k]).handle;
        EXPECT_EQ(handle.id, std::string("u").append(std::to_string(k)));
        const auto opened = sets::native_payload_view(handle);
        ASSERT_EQ(opened.index(), 0U);
        EXPECT_EQ(std::get<sets::HPolyhedronData>(std::get<0>(opened)->representation).h.at(0), static_cast<double>(k));
    }
    EXPECT_EQ(test::library_identity(std::get<0>(read)), test::library_identity(std::get<0>(ordinary)));

    const auto fault = read_problem(faulty, {});
    ASSERT_EQ(fault.index(), 1U);
    expect_same_error(std::get<1>(fault), std::get<1>(ordinary_fault));
}

// The sets of "sets" are cut out as a list and read in pieces, as the ordinary path reads them:
// domains name them by id, labels name them under their own "sets" (an object, not cut), and a
// fault in a piece (an id used twice, an end missing) is the ordinary path's error, in place.
TEST(Skeleton, SharedSetsReadInPiecesReadAsTheOrdinaryPathDoes) {
    std::string sets;
    for (int k = 0; k < 40; ++k) {
        const std::string n = std::to_string(k);
        sets.append(k == 0 ? "" : ",").append(R"({"id":"s)").append(n);
        sets.append(R"(","dimension":1,"h_polyhedron":{"H":[[1],[-1]],"h":[)").append(n).append(",").append(n);
        sets.append("]}}");
    }
    std::string text = with_members(R"("sets":[)" + sets +
                                    R"(],"labels":{"sets":{"s7":{"inequalities":["a","b"],"equalities":[]}}})");
    text = test::with(text, R"("stages":[{"unconstrained":1}])", R"("stages":[{"set":"s39"}])");
    text = test::with(text, R"("states":[{"unconstrained":1},{"unconstrained":1}])",
                      R"("states":[{"set":"s0"},{"set":"s7"}])");
    const std::vector<std::string> faulty = {test::with(text, R"("id":"s39")", R"("id":"s12")"),
                                             test::with(text, R"("h":[21,21])", R"("h":[21])"),
                                             test::with(text, R"({"set":"s7"})", R"({"set":"s40"})")};
    ReadLimits one_thread;
    one_thread.threads = 1;
    const auto ordinary = read_problem(text, {}, one_thread);
    ASSERT_EQ(ordinary.index(), 0U) << describe(std::get<1>(ordinary));

    const Thresholds saved;
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 16;
    detail::list_piece_bytes = 100;
    bool hostile = false;
    const auto skeleton = detail::cut_number_arrays(text, 1, hostile);
    ASSERT_TRUE(skeleton);
    EXPECT_NE(skeleton->text.text().find(R"("sets":[],)"), std::string_view::npos);
    EXPECT_NE(skeleton->text.text().find(R"("labels":{"sets":{"s7":)"), std::string_view::npos);
    const auto skeletons = detail::skeleton_reads_completed.load();
    const auto read = read_problem(text, {});
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    EXPECT_EQ(detail::skeleton_reads_completed.load(), skeletons + 1);
    const auto& states = std::get<0>(read).declaration.states;
    ASSERT_EQ(states.size(), 2U);
    EXPECT_EQ(std::get<problem::SetDomain>(states[1]).handle.id, "s7");
    const auto opened = sets::native_payload_view(std::get<problem::SetDomain>(states[1]).handle);
    ASSERT_EQ(opened.index(), 0U);
    EXPECT_EQ(std::get<sets::HPolyhedronData>(std::get<0>(opened)->representation).h.at(0), 7.0);
    EXPECT_EQ(test::library_identity(std::get<0>(read)), test::library_identity(std::get<0>(ordinary)));

    for (const std::string& fault_text : faulty) {
        const auto expected = read_problem(fault_text, {}, one_thread);
        ASSERT_EQ(expected.index(), 1U);
        const auto fault = read_problem(fault_text, {});
        ASSERT_EQ(fault.index(), 1U);
        expect_same_error(std::get<1>(fault), std::get<1>(expected));
    }
}

// A file's lists read in pieces give their text back as they go: a fault in the last piece,
// after most of the text is given back, is found by reading the file again, and is the error a
// read on one thread gives; a file without one reads as it does on one thread, without reading
// it again.
TEST(Skeleton, AFileWhoseListsWereGivenBackIsReadAgainForItsFault) {
    std::string stages;
    for (int k = 0; k < 12'000; ++k) {
        const std::string n = std::to_string(k);
        stages.append(k == 0 ? "" : ",").append(R"({"set":{"id":"u)").append(n);
        stages.append(R"(","dimension":1,"h_polyhedron":{"H":[[1],[-1]],"h":[)").append(n).append(",").append(n);
        stages.append("]}}}");
    }
    std::string text = test::with(test::base_document, R"("state_times":[0,1])", [] {
        std::string times = R"("state_times":[)";
        for (int k = 0; k <= 12'000; ++k) {
            times.append(k == 0 ? "" : ",").append(std::to_string(k));
        }
        return times + "]";
    }());
    text = test::with(text, R"("stages":[{"unconstrained":1}])", R"("stages":[)" + stages + "]");
    text = test::with(text, R"("states":[{"unconstrained":1},{"unconstrained":1}])",
                      R"("states":[)" + test::with(stages, R"("id":"u)", R"("id":"x)") + R"(,{"unconstrained":1}])");
    const std::string faulty = test::with(text, R"("h":[11999,11999])", R"("h":[11999])");
    ASSERT_GT(faulty.size(), std::size_t{1} << 21);  // a mapped document, of many pages
    ReadLimits one_thread;
    one_thread.threads = 1;
    const Thresholds saved;
    detail::list_piece_bytes = 16 << 10;
    for (const std::string* document : {static_cast<const std::string*>(&text), &faulty}) {
        const auto path = test::scratch_path("zkt_formats_given_back.json");
        std::ofstream(path, std::ios::binary) << *document;
        const auto expected = read_problem_file(path, one_thread);
        const auto skeletons = detail::skeleton_reads_completed.load();
        const auto again = detail::documents_read_again.load();
        const auto read = read_problem_file(path);
        std::filesystem::remove(path);
        ASSERT_EQ(read.index(), expected.index());
        if (document == &text) {
            ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
            EXPECT_EQ(detail::skeleton_reads_completed.load(), skeletons + 1);
            EXPECT_EQ(detail::documents_read_again.load(), again);
            EXPECT_EQ(test::library_identity(std::get<0>(read)), test::library_identity(std::get<0>(expected)));
        } else {
            EXPECT_EQ(detail::documents_read_again.load(), again + 1);
            expect_same_error(std::get<1>(read), std::get<1>(expected));
        }
    }
}

// The arrays of numbers a file's skeleton read defers give their text back too, as the helpers
// copy each piece out to parse it: a fault near the end of a long array is found by reading the
// file again, and is the error a read on one thread gives.
TEST(Skeleton, AFileWhoseArraysWereGivenBackIsReadAgainForItsFault) {
    const auto times = [](const std::string& last) {
        std::string times = R"("state_times":[)";
        for (int k = 0; k < 300'000; ++k) {
            times.append(std::to_string(k)).append(",");
        }
        return times + last + "]";
    };
    const std::string text = test::with(test::base_document, R"("state_times":[0,1])", times("300000"));
    const std::string faulty = test::with(test::base_document, R"("state_times":[0,1])", times("true"));
    ASSERT_GT(faulty.size(), std::size_t{1} << 20);  // a mapped document, of many pages
    ReadLimits one_thread;
    one_thread.threads = 1;
    const auto path = test::scratch_path("zkt_formats_arrays_given_back.json");
    std::ofstream(path, std::ios::binary) << faulty;
    const auto expected = read_problem_file(path, one_thread);
    const auto again = detail::documents_read_again.load();
    const auto read = read_problem_file(path);
    ASSERT_EQ(expected.index(), 1U);
    ASSERT_EQ(read.index(), 1U);
    EXPECT_EQ(detail::documents_read_again.load(), again + 1);
    expect_same_error(std::get<1>(read), std::get<1>(expected));

    std::ofstream(path, std::ios::binary) << text;
    const auto skeletons = detail::skeleton_reads_completed.load();
    const auto good = read_problem_file(path);
    std::filesystem::remove(path);
    ASSERT_EQ(good.index(), 0U) << describe(std::get<1>(good));
    EXPECT_EQ(detail::skeleton_reads_completed.load(), skeletons + 1);
    EXPECT_EQ(std::get<0>(good).declaration.state_times.size(), 300'001U);
    EXPECT_EQ(std::get<0>(good).declaration.state_times.back(), 300'000.0);
}

// A problem read from a pipe cannot be read again: its text is kept whole, so a fault found
// late still gives the error a read on one thread gives, not one about an empty second read.
TEST(Skeleton, AProblemReadFromAPipeIsNotGivenBack) {
    std::string times = R"("state_times":[)";
    for (int k = 0; k < 300'000; ++k) {
        times.append(std::to_string(k)).append(",");
    }
    const std::string faulty = test::with(test::base_document, R"("state_times":[0,1])", times + "true]");
    ReadLimits one_thread;
    one_thread.threads = 1;
    const auto regular = test::scratch_path("zkt_formats_problem_piped.json");
    std::ofstream(regular, std::ios::binary) << faulty;
    const auto expected = read_problem_file(regular, one_thread);
    std::filesystem::remove(regular);
    ASSERT_EQ(expected.index(), 1U);
    const auto path = test::scratch_path("zkt_formats_problem_pipe");
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        std::ofstream(path, std::ios::binary) << faulty;
        // A reader that opened the pipe again would wait for a writer for ever: it gets an
        // empty text instead, and the test fails rather than hangs.
        while (!done) {
            const int again = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0) {
                ::close(again);
            }
            std::this_thread::yield();
        }
    });
    const auto again = detail::documents_read_again.load();
    const auto read = read_problem_file(path);
    done = true;
    writer.join();
    std::filesystem::remove(path);
    ASSERT_EQ(read.index(), 1U);
    EXPECT_EQ(detail::documents_read_again.load(), again);
    expect_same_error(std::get<1>(read), std::get<1>(expected));
}

// A list whose brackets and braces do not match (not JSON) closes early by depth alone; the
// arrays of numbers found across its end are not cut, and the error is the ordinary path's.
TEST(Skeleton, AListOfUnmatchedBracketsGetsTheOrdinaryError) {
    const std::string text =
        test::with(test::base_document, R"([{"unconstrained":1}]}})", R"([{]]]]"unconstrained":1}]}})");
    ReadLimits one_thread;
    one_thread.threads = 1;
    const auto ordinary = read_problem(text, {}, one_thread);
    ASSERT_EQ(ordinary.index(), 1U);
    const Thresholds saved;
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 2;
    bool hostile = false;
    const auto skeleton = detail::cut_number_arrays(text, 1, hostile);
    ASSERT_TRUE(skeleton);
    for (std::size_t i = 1; i < skeleton->placeholders.size(); ++i) {
        EXPECT_LE(skeleton->arrays[i - 1].data() + skeleton->arrays[i - 1].size(), skeleton->arrays[i].data());
    }
    const auto read = read_problem(text, {});
    ASSERT_EQ(read.index(), 1U);
    EXPECT_EQ(std::get<1>(read).kind, std::get<1>(ordinary).kind);
    EXPECT_EQ(std::get<1>(read).message, std::get<1>(ordinary).message);
    EXPECT_EQ(std::get<1>(read).line, std::get<1>(ordinary).line);
    EXPECT_EQ(std::get<1>(read).column, std::get<1>(ordinary).column);
}

// A candidate's states and controls cut out of a large document are read as one array of rows
// each, then split into vectors; rows of unequal lengths are read as given, by the ordinary path.
TEST(Skeleton, CandidateRowsAreReadAsOneArray) {
    const auto candidate = [](const std::string& states) {
        return R"({"format":"zkt.candidate/1","states":)" + states +
               R"(,"controls":[[0.5],[-0.25]],"original_objective":1})";
    };
    const Thresholds saved;
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 16;
    const auto skeletons = detail::skeleton_reads_completed.load();
    const auto even = read_candidate(candidate("[[1,2],[3,4],[5,6]]"));
    ASSERT_EQ(even.index(), 0U) << describe(std::get<1>(even));
    EXPECT_EQ(detail::skeleton_reads_completed.load(), skeletons + 1);
    const auto& witness = std::get<0>(even).witness;
    EXPECT_EQ(witness.states, (std::vector<std::vector<double>>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(witness.controls, (std::vector<std::vector<double>>{{0.5}, {-0.25}}));
    const auto ragged = read_candidate(candidate("[[1,2],[3],[5,6,7]]"));
    ASSERT_EQ(ragged.index(), 0U) << describe(std::get<1>(ragged));
    EXPECT_EQ(std::get<0>(ragged).witness.states, (std::vector<std::vector<double>>{{1, 2}, {3}, {5, 6, 7}}));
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
