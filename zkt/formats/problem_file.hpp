#pragma once

// The problem file, format "zkt.problem/1": a ProblemDeclaration with the rest of its
// PublicationRequest (uncertainty structure, objective policy, content bindings) and optional
// labels. Reading is strict (every member known, typed, present and of the right length) and
// located (JSON Pointer, line and column); see docs/formats.md.

#include <zkt/formats/error.hpp>
#include <zkt/formats/labels.hpp>
#include <zkt/optimization/objective.hpp>
#include <zkt/problem/declaration.hpp>
#include <zkt/problem/resolved.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::formats {

inline constexpr std::string_view problem_format = "zkt.problem/1";

// Everything a problem file holds, owned.
struct ProblemFile {
    problem::ProblemDeclaration declaration;
    problem::UncertaintyStructure uncertainty_structure = problem::UncertaintyStructure::stage_product;
    optimization::ObjectivePolicy objective_policy;
    // The bindings, in file order; each digest is the SHA-256 of its bytes.
    std::vector<problem::ContentBinding> content;
    // Parallel to `content`: the path (relative to the problem file's folder) a binding's bytes
    // were read from, or "" for bytes given inline. The writer writes a path binding as its path
    // again, and does not write the content file itself.
    std::vector<std::string> content_paths;
    Labels labels;
    // The sets written as boxes: the reader records the id of every set it read as a box, and
    // the writer writes a set whose id is here as a box again when its rows still have a box's
    // form (otherwise as the H-polyhedron it is). Not part of the problem: a box is stored,
    // and identified, as its H-polyhedron.
    BoxIds boxes;
};

// The request of the file: its uncertainty structure and objective policy, and `content` as a
// span over file.content (valid while the file lives and its bindings are not changed).
problem::PublicationRequest publication_request(const ProblemFile& file) noexcept;

// A file for an authored declaration and request: the request's bindings are copied (all
// inline), and there are no labels and no boxes.
ProblemFile make_problem_file(problem::ProblemDeclaration declaration, const problem::PublicationRequest& request);

// Reads a problem file. Content paths are taken relative to the file's folder.
FormatResult<ProblemFile> read_problem_file(const std::filesystem::path& path, const ReadLimits& limits = {});

// Reads a problem document held in memory; content paths are taken relative to
// `base_directory` (when it is empty, a document naming a content path is refused).
FormatResult<ProblemFile> read_problem(std::string_view json, const std::filesystem::path& base_directory,
                                       const ReadLimits& limits = {});

// resolve_problem on the file's declaration and request. A refusal is a validation error whose
// diagnostic is the library's, unchanged, located in the file where its field can be placed;
// an objective's arithmetic failure comes as a validation error holding it.
FormatResult<problem::ResolvedProblem> resolve(const ProblemFile& file);

// The JSON Pointer, in a file written for `file`, of the value a library field path names
// ("problem.states[3].dimension" -> "/states/3/unconstrained", "model.times" -> "/state_times"),
// or nothing when the field has no place in the file.
std::optional<std::string> pointer_of_field(const ProblemFile& file, std::string_view field);

// A file read and resolved. The resolved problem has taken the file's declaration over, so that
// a large problem is held once: `file.declaration` is left empty, and problem::declaration(resolved)
// reads it (with the computed identity; problem::authored_identity gives the file's).
struct LoadedProblem {
    ProblemFile file;
    problem::ResolvedProblem resolved;
};

// read_problem_file, then resolve (taking the declaration over, as only the file just read can
// be); the first error of either.
FormatResult<LoadedProblem> load_problem_file(const std::filesystem::path& path, const ReadLimits& limits = {});

}  // namespace zkt::formats
