#pragma once

// Reads the command's input files, with a progress line for large ones, and prints a reader's
// error the one way every subcommand prints it.

#include "output/exit_code.hpp"

#include <zkt/formats/candidate_file.hpp>
#include <zkt/formats/problem_file.hpp>

#include <filesystem>

namespace zkt::cli {

// Reads and resolves a problem file.
formats::FormatResult<formats::LoadedProblem> load_problem(const std::filesystem::path& path);

formats::FormatResult<formats::CandidateFile> load_candidate(const std::filesystem::path& path);
// As load_candidate, with states and controls of the shapes `flat` gives read into it.
formats::FormatResult<formats::CandidateFile> load_candidate(const std::filesystem::path& path,
                                                             formats::FlatTrajectory& flat);

// Writes "zkt: " and the error's description to standard error; returns its exit code.
ExitCode report_error(const formats::FormatError& error);

}  // namespace zkt::cli
