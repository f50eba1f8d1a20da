#pragma once

// The subcommands of zkt. Each returns the process exit code (see exit_code.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zkt::cli {

// Resolves the problem; prints "ok IDENTITY", or the error on standard error.
int run_check(const std::filesystem::path& problem);

// Prints the problem's identity only.
int run_identity(const std::filesystem::path& problem);

struct VerifyArguments {
    std::filesystem::path problem;
    std::filesystem::path candidate;
    // Given on the command line: they replace what the candidate file says.
    std::optional<double> absolute_tolerance;
    std::optional<double> relative_tolerance;
    std::optional<std::uint64_t> deadline_ms;
    std::size_t top = 10;
    bool json = false;
    bool no_provider = false;
};

// Verifies the candidate and prints the report (or with `json` the result document).
int run_verify(const VerifyArguments& arguments);

// Writes the benchmark problem and its candidates into the directory and prints each path.
int run_export_benchmark(const std::filesystem::path& directory);

// Whether this build decides vertex hulls through the CLP provider.
bool has_vertex_hull_provider() noexcept;

}  // namespace zkt::cli
