// The problem and candidate readers on arbitrary bytes, and the .npy and CSV array readers on the
// same bytes. Beyond not crashing: the value-by-value read and the parallel read give the same
// answer; a syntax error is one the scanner can place; whatever reads writes back to text that
// reads again to the same text and the same identity; an array read holds its rows × columns
// finite numbers, an array refused says where, inside the bytes.

#include "fuzz_check.hpp"

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/formats/detail/syntax.hpp>
#include <zkt/formats/formats.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace zkt;
using namespace zkt::formats;

// Small limits, so that they are reached too.
ReadLimits limits(unsigned threads) { return ReadLimits{1 << 16, 256, 1024, threads}; }

template <class T>
std::string outcome(const FormatResult<T>& result, std::string (*text)(const T&)) {
    if (result.index() == 0) {
        return "value\n" + text(std::get<0>(result));
    }
    const FormatError& error = std::get<1>(result);
    return "error " + std::string(to_string(error.kind)) + " " + error.pointer + " " + std::to_string(error.line) +
           ":" + std::to_string(error.column) + " " + error.message;
}

std::string problem_text(const ProblemFile& file) {
    auto written = write_problem(file);
    return written.index() == 0 ? std::get<0>(written) : "unwritable: " + std::get<1>(written).message;
}

std::string candidate_text(const CandidateFile& file) {
    auto written = write_candidate(file);
    return written.index() == 0 ? std::get<0>(written) : "unwritable: " + std::get<1>(written).message;
}

std::string identity_of(const ProblemFile& file) {
    auto resolved = resolve(file);
    return resolved.index() == 0 ? problem::identity(std::get<0>(resolved)) : std::get<1>(resolved).message;
}

void check_error(const FormatError& error, std::string_view text) {
    ZKT_FUZZ_REQUIRE(!error.message.empty());
    if (error.kind == ErrorKind::syntax) {
        ZKT_FUZZ_REQUIRE(error.line >= 1 && error.column >= 1);
        ZKT_FUZZ_REQUIRE(detail::find_syntax_fault(text).has_value());
    }
}

void fuzz_one(std::string_view text) {
    // Every document takes the parallel paths first when more than one thread is allowed, every
    // array of numbers and list of domains is cut out of its skeleton, and the seams of the string
    // scan and the pieces of the lists fall in places that vary from one input to the next.
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 0;
    detail::scan_chunk_bytes = 1 + text.size() % 64;
    detail::list_piece_bytes = 1 + text.size() % 97;
    const auto problem = read_problem(text, {}, limits(1));
    const auto problem_parallel = read_problem(text, {}, limits(2));
    ZKT_FUZZ_REQUIRE(outcome(problem, problem_text) == outcome(problem_parallel, problem_text));
    if (problem.index() == 1) {
        check_error(std::get<1>(problem), text);
    } else {
        const ProblemFile& file = std::get<0>(problem);
        const auto written = write_problem(file);
        if (written.index() == 0) {
            const auto again = read_problem(std::get<0>(written), {}, ReadLimits{});
            ZKT_FUZZ_REQUIRE(again.index() == 0);
            ZKT_FUZZ_REQUIRE(problem_text(std::get<0>(again)) == std::get<0>(written));
            ZKT_FUZZ_REQUIRE(identity_of(std::get<0>(again)) == identity_of(file));
        }
    }
    const auto candidate = read_candidate(text, limits(1));
    const auto candidate_parallel = read_candidate(text, limits(2));
    ZKT_FUZZ_REQUIRE(outcome(candidate, candidate_text) == outcome(candidate_parallel, candidate_text));
    if (candidate.index() == 1) {
        check_error(std::get<1>(candidate), text);
    } else {
        const auto written = write_candidate(std::get<0>(candidate));
        if (written.index() == 0) {
            const auto again = read_candidate(std::get<0>(written), ReadLimits{});
            ZKT_FUZZ_REQUIRE(again.index() == 0);
            ZKT_FUZZ_REQUIRE(candidate_text(std::get<0>(again)) == std::get<0>(written));
        }
    }
}

void fuzz_array(std::string_view bytes, ArrayFormat format) {
    const auto read = read_array(bytes, format);
    if (read.index() == 1) {
        const FormatError& error = std::get<1>(read);
        ZKT_FUZZ_REQUIRE(!error.message.empty() && error.offset && *error.offset <= bytes.size());
        ZKT_FUZZ_REQUIRE(format == ArrayFormat::npy ? error.line == 0 : error.line >= 1 && error.column >= 1);
        return;
    }
    const Array& array = std::get<0>(read);
    ZKT_FUZZ_REQUIRE(array.columns == 0 ? array.values.empty() && array.rows <= max_rows_without_columns
                                        : array.values.size() / array.columns == array.rows &&
                                              array.values.size() % array.columns == 0);
    for (const double value : array.values) ZKT_FUZZ_REQUIRE(std::isfinite(value));
    ZKT_FUZZ_REQUIRE(rows_of(array).size() == array.rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zkt::fuzz::run_case(
        [&] {
            const std::string_view bytes(reinterpret_cast<const char*>(data), size);
            fuzz_one(bytes);
            fuzz_array(bytes, ArrayFormat::npy);
            fuzz_array(bytes, ArrayFormat::csv);
        });
}
