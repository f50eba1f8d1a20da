#pragma once

// Writes both formats. Numbers are written as their shortest round-trip text (so a file reads
// back bit for bit, -0.0 included) and nonfinite values as "NaN", "Infinity", "-Infinity".
// Writing a file then reading it gives an equal declaration with the same identity.

#include <zkt/formats/candidate_file.hpp>
#include <zkt/formats/error.hpp>
#include <zkt/formats/problem_file.hpp>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <variant>

namespace zkt::formats {

// A problem cannot be written when its model is missing or a set handle does not open as
// native set data (a validation error with the library's diagnostic), or when one of its texts
// is not UTF-8 (a shape error).
FormatResult<std::string> write_problem(const ProblemFile& file);
FormatResult<std::monostate> write_problem(const ProblemFile& file, std::ostream& out);
// Writes to a temporary file beside `path` and renames it into place: a failed write leaves no
// partial file.
FormatResult<std::monostate> write_problem_file(const ProblemFile& file, const std::filesystem::path& path);

// A candidate cannot be written when one of its texts is not UTF-8 (JSON carries only text).
FormatResult<std::string> write_candidate(const CandidateFile& candidate);
FormatResult<std::monostate> write_candidate(const CandidateFile& candidate, std::ostream& out);
FormatResult<std::monostate> write_candidate_file(const CandidateFile& candidate, const std::filesystem::path& path);

}  // namespace zkt::formats
