// Placeholder bodies while the readers and writers are being built.
#include <zkt/formats/formats.hpp>

namespace zkt::formats {
namespace {
// With no file, line or column set, describe() renders this as "file error: not implemented yet".
FormatError not_yet() {
    FormatError error;
    error.kind = ErrorKind::file;
    error.message = "not implemented yet";
    return error;
}
}  // namespace

// The declaration and content_paths are not part of the request and stay behind in the file.
problem::PublicationRequest publication_request(const ProblemFile& file) noexcept {
    problem::PublicationRequest request;
    request.uncertainty_structure = file.uncertainty_structure;
    request.objective_policy = file.objective_policy;
    request.content = file.content;
    return request;
}
// The declaration is taken by value and moved, so a caller that no longer needs its own can move
// it in.
ProblemFile make_problem_file(problem::ProblemDeclaration declaration, const problem::PublicationRequest& request) {
    ProblemFile file;
    file.declaration = std::move(declaration);
    file.uncertainty_structure = request.uncertainty_structure;
    file.objective_policy = request.objective_policy;
    file.content.assign(request.content.begin(), request.content.end());
    // Keeps one path per binding at the same index. It must follow the assignment of content,
    // whose size it uses: three bindings give three empty paths.
    file.content_paths.assign(file.content.size(), std::string());
    return file;
}
// The parameters are unnamed because nothing is opened and no limit is applied.
FormatResult<ProblemFile> read_problem_file(const std::filesystem::path&, const ReadLimits&) { return not_yet(); }
FormatResult<ProblemFile> read_problem(std::string_view, const std::filesystem::path&, const ReadLimits&) {
    return not_yet();
}
FormatResult<problem::ResolvedProblem> resolve(const ProblemFile&) { return not_yet(); }
// The return type has no error alternative, so the answer is that the field has no known place.
std::optional<std::string> pointer_of_field(const ProblemFile&, std::string_view) { return std::nullopt; }
FormatResult<LoadedProblem> load_problem_file(const std::filesystem::path&, const ReadLimits&) { return not_yet(); }
FormatResult<CandidateFile> read_candidate_file(const std::filesystem::path&, const ReadLimits&) { return not_yet(); }
FormatResult<CandidateFile> read_candidate(std::string_view, const ReadLimits&) { return not_yet(); }
// Default options; neither the candidate nor the two numbers influence them.
verification::VerificationOptions verification_options(const CandidateFile&, double, double) { return {}; }
FormatResult<std::string> write_problem(const ProblemFile&) { return not_yet(); }
FormatResult<std::monostate> write_problem(const ProblemFile&, std::ostream&) { return not_yet(); }
FormatResult<std::monostate> write_problem_file(const ProblemFile&, const std::filesystem::path&) { return not_yet(); }
// A plain string cannot carry not_yet(), so the result is empty text.
std::string write_candidate(const CandidateFile&) { return {}; }
FormatResult<std::monostate> write_candidate(const CandidateFile&, std::ostream&) { return not_yet(); }
FormatResult<std::monostate> write_candidate_file(const CandidateFile&, const std::filesystem::path&) {
    return not_yet();
}
// An empty view is also the answer for a component that has no label.
std::string_view residual_label(const Labels&, const problem::ProblemDeclaration&, std::string_view) { return {}; }
}  // namespace zkt::formats
