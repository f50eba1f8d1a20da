#include "input/file_loading.hpp"

#include "output/json_text.hpp"
#include "output/out_of_memory.hpp"
#include "output/progress.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

namespace zkt::cli {

namespace {

// A progress line for a file over the large-file size; none for smaller or unreadable ones
// (the reader then reports what is wrong).
std::optional<ProgressLine> progress_for(const std::filesystem::path& path, std::string_view verb) {
    std::FILE* terminal = progress_terminal();
    if (terminal == nullptr) return std::nullopt;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error || bytes <= large_file_bytes) return std::nullopt;
    std::string label(verb);
    label += ' ';
    label += path.string();
    label += " (" + std::to_string(bytes / 1'000'000) + " MB)";
    return std::optional<ProgressLine>(std::in_place, terminal, std::move(label), std::chrono::milliseconds(0));
}

}  // namespace

formats::FormatResult<formats::LoadedProblem> load_problem(const std::filesystem::path& path) {
    prepare_parser_or_report_out_of_memory();
    const auto progress = progress_for(path, "reading and resolving");
    return formats::load_problem_file(path);
}

formats::FormatResult<formats::CandidateFile> load_candidate(const std::filesystem::path& path) {
    prepare_parser_or_report_out_of_memory();
    const auto progress = progress_for(path, "reading");
    return formats::read_candidate_file(path);
}

formats::FormatResult<formats::CandidateFile> load_candidate(const std::filesystem::path& path,
                                                             formats::FlatTrajectory& flat) {
    prepare_parser_or_report_out_of_memory();
    const auto progress = progress_for(path, "reading");
    return formats::read_candidate_file(path, flat);
}

ExitCode report_error(const formats::FormatError& error) {
    std::fprintf(stderr, "zkt: %s\n", printable(formats::describe(error), true).c_str());
    return exit_code_of(error);
}

}  // namespace zkt::cli
