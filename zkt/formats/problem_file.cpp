// The problem file's request, resolution with located diagnostics, and the map from the
// library's field paths to JSON Pointers.

#include <zkt/formats/problem_file.hpp>

#include <zkt/formats/detail/field_path.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/problem/detail/taken_over.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

namespace zkt::formats {
namespace {

using detail::take;
using detail::take_index;

constexpr std::string_view control_kinds[] = {"continuous", "finite", "mixed"};
constexpr std::string_view external_kinds[] = {"known", "set_valued", "adversarial"};
constexpr std::string_view objective_kinds[] = {"linear", "quadratic", "residual"};
constexpr std::string_view domain_kinds[] = {"empty", "unconstrained", "point", "set"};

std::string indexed(std::string base, std::uint64_t index) {
    base += '/';
    base += std::to_string(index);
    return base;
}

// Where within the domain at `base` a domain suffix (".dimension", ".point", ".sets...") lies.
std::string within_domain(std::string base, const problem::Domain* domain, std::string_view suffix) {
    if (domain == nullptr || suffix.empty()) {
        return base;
    }
    base += '/';
    base += domain_kinds[domain->index()];
    return base;
}

template <class List>
const typename List::value_type* entry(const List& list, std::uint64_t index) noexcept {
    return index < list.size() ? &list[static_cast<std::size_t>(index)] : nullptr;
}

// A list of domains at `base`: "" is the list, "[k]..." one domain.
std::string domain_list(std::string base, const std::vector<problem::Domain>* list, std::string_view rest) {
    const auto index = take_index(rest);
    if (!index) {
        return base;
    }
    const problem::Domain* domain = list != nullptr ? entry(*list, *index) : nullptr;
    return within_domain(indexed(std::move(base), *index), domain, rest);
}

// The binding the library's check of keys refuses first: it checks that every key is well formed,
// then that no two are the same (both diagnostics have the same code and field).
std::string content_pointer(const ProblemFile& file) {
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '/' || c == ':' || c == '-';
    };
    for (std::size_t i = 0; i < file.content.size(); ++i) {
        const std::string& key = file.content[i].key;
        if (key.empty() || !std::all_of(key.begin(), key.end(), allowed)) {
            return indexed("/content", i) + "/key";
        }
    }
    for (std::size_t i = 0; i < file.content.size(); ++i) {
        const std::string& key = file.content[i].key;
        if (std::any_of(file.content.begin(), file.content.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const problem::ContentBinding& b) { return b.key == key; })) {
            return indexed("/content", i) + "/key";
        }
    }
    return "/content";
}

// The coefficient set and the matrix of it that the model's check refuses first: any of A, B,
// E and offset of the wrong shape, then the first the numeric factories refuse.
std::string dynamics_pointer(const ProblemFile& file) {
    const SystemModel& model = *file.declaration.model;
    const std::uint64_t n = model.state_dimension;
    const std::uint64_t m = model.control_dimension;
    const std::uint64_t p = model.external_dimension;
    const auto refused = [&](const model::DynamicsCoefficients& set) -> std::string_view {
        if (set.A.rows != n || set.A.cols != n) {
            return "/A";
        }
        if (set.B.rows != n || set.B.cols != m) {
            return "/B";
        }
        if (set.E.rows != n || set.E.cols != p) {
            return "/E";
        }
        if (set.offset.size() != n) {
            return "/offset";
        }
        if (numeric::make_dense_matrix(set.A).index() != 0) {
            return "/A";
        }
        if (numeric::make_dense_matrix(set.B).index() != 0) {
            return "/B";
        }
        if (numeric::make_dense_matrix(set.E).index() != 0) {
            return "/E";
        }
        if (numeric::make_vector(numeric::view_of(set.offset)).index() != 0) {
            return "/offset";
        }
        return "";
    };
    std::string base = "/model/dynamics";
    if (const auto* shared = std::get_if<model::DynamicsCoefficients>(&model.dynamics.coefficients)) {
        return base + std::string(refused(*shared));
    }
    const auto& stages = std::get<std::vector<model::DynamicsCoefficients>>(model.dynamics.coefficients);
    if (stages.size() + 1 != file.declaration.state_times.size()) {
        return base;
    }
    for (std::size_t k = 0; k < stages.size(); ++k) {
        if (const auto which = refused(stages[k]); !which.empty()) {
            return indexed(base, k) + std::string(which);
        }
    }
    return base;
}

// A stage-cost field: "problem.stage_costs.blocks[k].Q" (".R", ".S", ".q", ".r", ".c"; ".shape",
// ".symmetry" and ".psd" name the block as a whole), "problem.stage_costs.blocks.Q" for the
// block of every transition, "problem.stage_costs.history.shape" (D), ".t", ".g", ".c".
std::string stage_cost_pointer(std::string_view rest) {
    if (take(rest, ".history")) {
        std::string base = "/stage_costs/history";
        if (take(rest, ".shape")) {
            return base + "/D";
        }
        for (const std::string_view part : {".t", ".g", ".c"}) {
            if (take(rest, part)) {
                return base + "/" + std::string(part.substr(1));
            }
        }
        return base;
    }
    if (!take(rest, ".blocks")) {
        return "/stage_costs";
    }
    std::string base = "/stage_costs/blocks";
    if (const auto index = take_index(rest)) {
        base = indexed(std::move(base), *index);
    }
    for (const std::string_view part : {".Q", ".R", ".S", ".q", ".r", ".c"}) {
        if (take(rest, part)) {
            return base + "/" + std::string(part.substr(1));
        }
    }
    return base;
}

std::optional<std::string> locate(const ProblemFile& file, std::string_view field) {
    const problem::ProblemDeclaration& declaration = file.declaration;
    std::string_view rest = field;
    if (take(rest, "problem.uncertainty.structure")) {
        return "/uncertainty_structure";
    }
    if (take(rest, "problem.model")) {
        return "/model";
    }
    if (take(rest, "problem.information")) {
        return "/information";
    }
    if (take(rest, "problem.identity")) {
        return std::nullopt;
    }
    if (take(rest, "problem.content")) {
        return take(rest, ".key") ? content_pointer(file) : "/content";
    }
    if (take(rest, "model.time_domain")) {
        return "/model/time_domain";
    }
    if (take(rest, "model.times")) {
        return "/state_times";
    }
    if (take(rest, "model.dynamics")) {
        return file.declaration.model ? dynamics_pointer(file) : "/model/dynamics";
    }
    if (take(rest, "model.observation")) {
        return "/model/observation";
    }
    if (take(rest, "problem.states")) {
        if (take(rest, ".stages")) {
            return "/states";
        }
        return domain_list("/states", &declaration.states, rest);
    }
    if (take(rest, "problem.controls")) {
        const std::size_t kind = declaration.controls.index();
        std::string base = "/controls/" + std::string(control_kinds[kind]);
        const std::vector<problem::Domain>* stages = nullptr;
        if (const auto* continuous = std::get_if<problem::ContinuousControls>(&declaration.controls)) {
            stages = &continuous->stages;
        } else if (const auto* mixed = std::get_if<problem::MixedControls>(&declaration.controls)) {
            stages = &mixed->stages;
        }
        if (take(rest, ".stages")) {
            return domain_list(base + "/stages", stages, rest);
        }
        if (take(rest, ".dimension")) {
            return base + "/catalogue/dimension";
        }
        if (take(rest, ".catalogue")) {
            const auto index = take_index(rest);
            return index ? indexed(base + "/catalogue/actions", *index) : base + "/catalogue";
        }
        return base;
    }
    if (take(rest, "problem.initial")) {
        if (const auto* set_valued = std::get_if<problem::SetValuedInitial>(&declaration.initial)) {
            if (take(rest, ".quantifier")) {
                return "/initial/set_valued/quantifier";
            }
            return within_domain("/initial/set_valued/domain", &set_valued->domain, rest);
        }
        return "/initial/point";
    }
    if (take(rest, "problem.external")) {
        if (take(rest, ".port") || !declaration.external) {
            return "";
        }
        const problem::ExternalDeclaration& external = *declaration.external;
        std::string base = "/external/" + std::string(external_kinds[external.index()]);
        if (take(rest, ".quantifier")) {
            return base + "/quantifier";
        }
        if (take(rest, ".semantics_reference")) {
            return base + "/semantics_reference";
        }
        if (take(rest, ".stages")) {
            if (std::holds_alternative<problem::KnownExternal>(external)) {
                const auto index = take_index(rest);
                return index ? indexed(base + "/stages", *index) : base + "/stages";
            }
            const auto& stages = std::holds_alternative<problem::SetValuedExternal>(external)
                                     ? std::get<problem::SetValuedExternal>(external).stages
                                     : std::get<problem::AdversarialExternal>(external).stages;
            return domain_list(base + "/stages", &stages, rest);
        }
        return base;
    }
    if (take(rest, "problem.temporal")) {
        if (!declaration.temporal) {
            return std::nullopt;
        }
        if (take(rest, ".coordinates")) {
            return "/temporal/matrix/cols";
        }
        if (take(rest, ".shape")) {
            return "/temporal/matrix";
        }
        if (take(rest, ".bounds")) {
            const auto index = take_index(rest);
            return index ? indexed("/temporal/bounds", *index) : "/temporal/bounds";
        }
        return "/temporal";
    }
    if (take(rest, "problem.stage_costs")) {
        if (!declaration.stage_costs) {
            return std::nullopt;
        }
        return stage_cost_pointer(rest);
    }
    if (take(rest, "objective.assurance")) {
        return "/objective_policy/assurance";
    }
    if (take(rest, "objective.policy")) {
        return "/objective_policy";
    }
    const std::size_t kind = declaration.objective.index();
    const std::string objective = "/objective/" + std::string(objective_kinds[kind]);
    if (take(rest, "problem.objective") || take(rest, "objective.shape")) {
        return objective;
    }
    if (take(rest, "objective.offset")) {
        return objective + "/offset";
    }
    if (take(rest, "objective.symmetry") || take(rest, "objective.psd")) {
        return objective + "/quadratic";
    }
    if (take(rest, "numeric.")) {
        // From the objective's own matrix or vector: the matrix unless the matrix is well formed.
        const auto matrix_refused = [](const numeric::DenseMatrixDeclaration& matrix) {
            return numeric::make_dense_matrix(matrix).index() != 0;
        };
        if (const auto* quadratic = std::get_if<optimization::QuadraticDeclaration>(&declaration.objective)) {
            return objective + (matrix_refused(quadratic->quadratic) ? "/quadratic" : "/linear");
        }
        if (const auto* residual = std::get_if<optimization::ResidualDeclaration>(&declaration.objective)) {
            return objective + (matrix_refused(residual->map) ? "/map" : "/target");
        }
        return objective + "/coefficients";
    }
    return std::nullopt;
}

}  // namespace

problem::PublicationRequest publication_request(const ProblemFile& file) noexcept {
    problem::PublicationRequest request;
    request.uncertainty_structure = file.uncertainty_structure;
    request.objective_policy = file.objective_policy;
    request.content = file.content;
    return request;
}

ProblemFile make_problem_file(problem::ProblemDeclaration declaration, const problem::PublicationRequest& request) {
    ProblemFile file;
    file.declaration = std::move(declaration);
    file.uncertainty_structure = request.uncertainty_structure;
    file.objective_policy = request.objective_policy;
    file.content.assign(request.content.begin(), request.content.end());
    file.content_paths.assign(file.content.size(), std::string());
    return file;
}

std::optional<std::string> pointer_of_field(const ProblemFile& file, std::string_view field) {
    return locate(file, field);
}

namespace {

// The refusal of resolving `file`, located in it.
FormatError refusal(const ProblemFile& file, ArithmeticResult<problem::ResolvedProblem>&& resolved) {
    FormatError error;
    error.kind = ErrorKind::validation;
    if (resolved.index() == 1) {
        Diagnostic diagnostic = std::get<1>(std::move(resolved));
        auto pointer = locate(file, diagnostic.field);
        error.pointer = pointer.value_or("");
        error.message = diagnostic.message;
        error.diagnostics.push_back(LocatedDiagnostic{std::move(diagnostic), std::move(pointer)});
    } else {
        ArithmeticFailure failure = std::get<2>(std::move(resolved));
        // The terminal objective is checked first; when its check succeeds on its own, the
        // failure came from the blocks of the stage costs.
        const bool terminal = !file.declaration.stage_costs ||
                              optimization::make_objective(file.declaration.objective, file.objective_policy).index() == 2;
        error.pointer = terminal ? locate(file, "objective.psd").value_or("") : "/stage_costs/blocks";
        error.message = failure.message;
        error.arithmetic = std::move(failure);
    }
    return error;
}

// resolve, taking over the declaration of a file just read, which nothing else can reach: when it
// resolves, the file's declaration is left empty; a refusal leaves it in the file.
FormatResult<problem::ResolvedProblem> resolve_taking_over(ProblemFile& file) {
    const problem::PublicationRequest request = publication_request(file);
    auto resolved = problem::detail::resolve_taking_over(file.declaration, request);
    if (resolved.index() == 0) {
        return std::get<0>(std::move(resolved));
    }
    return refusal(file, std::move(resolved));
}

}  // namespace

FormatResult<problem::ResolvedProblem> resolve(const ProblemFile& file) {
    auto resolved = problem::resolve_problem(file.declaration, publication_request(file));
    if (resolved.index() == 0) {
        return std::get<0>(std::move(resolved));
    }
    return refusal(file, std::move(resolved));
}

FormatResult<LoadedProblem> load_problem_file(const std::filesystem::path& path, const ReadLimits& limits) {
    auto read = read_problem_file(path, limits);
    if (read.index() != 0) {
        return std::get<1>(std::move(read));
    }
    LoadedProblem loaded{std::get<0>(std::move(read)), nullptr};
    auto resolved = resolve_taking_over(loaded.file);
    if (resolved.index() != 0) {
        FormatError error = std::get<1>(std::move(resolved));
        error.file = path.string();
        return error;
    }
    loaded.resolved = std::get<0>(std::move(resolved));
    return loaded;
}

}  // namespace zkt::formats
