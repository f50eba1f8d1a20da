// The problem and candidate readers on arbitrary bytes. Beyond not crashing: the value-by-value
// read and the parallel read give the same answer; a syntax error is one the scanner can place;
// whatever reads writes back to text that reads again to the same text and the same identity.

#include "fuzz_check.hpp"

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/skeleton.hpp>
#include <zkt/formats/detail/syntax.hpp>
#include <zkt/formats/formats.hpp>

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
    // array of numbers is cut out of its skeleton, and the seams of the string scan fall in
    // places that vary from one input to the next.
    detail::parallel_threshold_bytes = 0;
    detail::cut_threshold_bytes = 0;
    detail::scan_chunk_bytes = 1 + text.size() % 64;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zkt::fuzz::run_case(
        [&] { fuzz_one(std::string_view(reinterpret_cast<const char*>(data), size)); });
}
