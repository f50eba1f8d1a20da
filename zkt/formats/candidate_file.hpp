#pragma once

// The candidate file, format "zkt.candidate/1": a TrajectoryWitness (the identity it claims,
// states, controls, the claimed objective, assurance, limits and any claims) and optional
// verification options (tolerances, a deadline in milliseconds). The states and controls may
// stand in array files beside it (.npy or CSV, see arrays.hpp), named by paths relative to the
// candidate file's folder and confined to it as a problem's content paths are. See
// docs/formats.md.

#include <zkt/formats/error.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/witness.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace zkt::formats {

inline constexpr std::string_view candidate_format = "zkt.candidate/1";

struct CandidateFile {
    verification::TrajectoryWitness witness;  // a claim family's `reference` is never carried
    std::optional<double> absolute_tolerance;
    std::optional<double> relative_tolerance;
    std::optional<std::uint64_t> deadline_ms;  // from the start of the verification
    // False when the file names no problem (it has no "problem"): witness.problem is then empty,
    // and the candidate is meant for whichever problem it is checked against. A front end puts
    // that problem's identity into the witness it verifies, and says so; verify_trajectory
    // itself refuses an empty identity. The writer leaves "problem" out.
    bool names_problem = true;
};

// Array paths are relative to the candidate file's folder.
FormatResult<CandidateFile> read_candidate_file(const std::filesystem::path& path, const ReadLimits& limits = {});
// States and controls as flat arrays, row after row, read so where the file's counts and lengths
// are the ones given: (horizon + 1) states of n numbers and horizon controls of m numbers. A
// vector of one number takes 8 bytes here against about 56 nested.
struct FlatTrajectory {
    std::uint64_t n = 0;
    std::uint64_t m = 0;
    std::uint64_t horizon = 0;
    std::vector<double> states;
    std::vector<double> controls;
    // True when both are here, the witness's states and controls then left empty; false when
    // either has another count or length, both then read into the witness as ever.
    bool flat = false;
};

// As read_candidate_file(path, limits), but with the states and controls in `flat` where their
// shapes are the ones it gives. Errors are the same.
FormatResult<CandidateFile> read_candidate_file(const std::filesystem::path& path, FlatTrajectory& flat,
                                                const ReadLimits& limits = {});

// A document without a folder may not refer to array files.
FormatResult<CandidateFile> read_candidate(std::string_view json, const ReadLimits& limits = {});
// Array paths are relative to `base_directory` (none when it is empty).
FormatResult<CandidateFile> read_candidate(std::string_view json, const std::filesystem::path& base_directory,
                                           const ReadLimits& limits = {});

// Reads candidate files one after another, each as read_candidate_file(path, limits) reads it,
// keeping the memory of one read for the next: the file's text, the parser's index and the rows
// of states and controls. Reading files of one size again then allocates nothing large (a large
// document read on several threads, limits.threads other than 1, takes memory of its own for
// that). Memory grown for a document over 16 MiB is given back after it. One thread at a time.
class CandidateFileReader {
public:
    explicit CandidateFileReader(const ReadLimits& limits = {});
    ~CandidateFileReader();
    CandidateFileReader(CandidateFileReader&&) noexcept;
    CandidateFileReader& operator=(CandidateFileReader&&) noexcept;

    // Reads `path` into `file`, replacing all of it (the storage of its rows is reused). On an
    // error `file` is an empty CandidateFile.
    FormatResult<std::monostate> read(const std::filesystem::path& path, CandidateFile& file);

private:
    struct Workspace;
    ReadLimits limits_;
    std::unique_ptr<Workspace> workspace_;
};

// Options for verify_trajectory: the file's tolerances, or the defaults where it gives none,
// and, when it gives a deadline, one that many milliseconds after this call on the monotonic
// clock (saturating). No cancellation.
verification::VerificationOptions verification_options(const CandidateFile& candidate,
                                                       double default_absolute_tolerance = verification::default_tolerance,
                                                       double default_relative_tolerance = verification::default_tolerance);

}  // namespace zkt::formats
