// zkt verify.
#include "commands/commands.hpp"

#include "commands/cli11.hpp"
#include "html/verification_page.hpp"
#include "input/array_candidate.hpp"
#include "input/file_loading.hpp"
#include "input/number_arguments.hpp"
#include "output/json_text.hpp"
#include "output/progress.hpp"
#include "output/replacing_file.hpp"
#include "verify/field_labels.hpp"
#include "verify/json_report.hpp"
#include "verify/text_report.hpp"

#include <zkt/formats/arrays.hpp>
#include <zkt/verification/trajectory_table.hpp>

#ifdef ZKT_CLI_HAS_CLP
#include <zkt/clp/clp_provider.hpp>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zkt::cli {

namespace {

struct VerifyArguments {
    std::filesystem::path problem;
    // The candidate file, or else the arrays of a candidate that names no problem.
    std::optional<std::filesystem::path> candidate;
    std::filesystem::path states;
    std::filesystem::path controls;
    std::optional<double> objective;
    // Given on the command line: they replace what the candidate file says.
    std::optional<double> absolute_tolerance;
    std::optional<double> relative_tolerance;
    std::optional<std::uint64_t> deadline_ms;
    std::size_t top = 10;
    bool json = false;
    bool no_provider = false;
    // Also write the report as a self-contained HTML page there.
    std::optional<std::filesystem::path> html;
};

// `milliseconds` after now on the verifier's clock, saturating.
std::int64_t deadline_after(std::uint64_t milliseconds) noexcept {
    constexpr auto latest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now = verification::monotonic_now_ns();
    const std::uint64_t room = static_cast<std::uint64_t>(latest - now);
    if (milliseconds > room / 1'000'000U) return latest;
    return now + static_cast<std::int64_t>(milliseconds * 1'000'000U);
}

std::shared_ptr<const registry::AdmittedLPProvider> vertex_hull_provider() {
#ifdef ZKT_CLI_HAS_CLP
    return clp::make_provider();
#else
    return nullptr;
#endif
}

// The candidate file, or the candidate of the arrays; nothing once the failure is reported.
// States and controls of the problem's shapes in a candidate file are read into `flat`.
std::optional<formats::CandidateFile> candidate_of(const VerifyArguments& arguments,
                                                   const problem::ResolvedProblem& problem,
                                                   formats::FlatTrajectory& flat, int& exit_code) {
    if (arguments.candidate) {
        const model::ModelDimensions dimensions = problem->model.dimensions();
        flat.n = dimensions.n;
        flat.m = dimensions.m;
        flat.horizon = problem->model.horizon();
        auto candidate = load_candidate(*arguments.candidate, flat);
        if (candidate.index() == 0) return std::get<0>(std::move(candidate));
        exit_code = to_int(report_error(std::get<formats::FormatError>(candidate)));
        return std::nullopt;
    }
    auto candidate = load_array_candidate(arguments.states, arguments.controls, arguments.objective, problem);
    if (candidate.index() == 0) return std::get<0>(std::move(candidate));
    const InputFailure& failure = std::get<InputFailure>(candidate);
    std::fprintf(stderr, "zkt: %s\n", failure.message.c_str());
    exit_code = to_int(failure.code);
    return std::nullopt;
}

// Moves rows of `length` numbers each into one array, giving each row's memory back once it is
// copied. False, leaving the rows as they were, when any row has another length.
bool flatten(std::vector<std::vector<double>>& rows, std::uint64_t length, std::vector<double>& out) {
    for (const std::vector<double>& row : rows) {
        if (row.size() != length) return false;
    }
    out.clear();
    out.reserve(rows.size() * static_cast<std::size_t>(length));
    for (std::vector<double>& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        std::vector<double>().swap(row);
    }
    return true;
}

// verify_to_table of the candidate. One whose vectors all have the problem's counts and lengths
// is verified as arrays held in the result's own copy, its nested vectors given back row by row
// as they are copied (a vector of one number takes 56 bytes nested and 8 in an array), which the
// arrays form reports as the nested one does; any other as given. States and controls the
// reader put in `flat` are moved into that copy as they are.
void verify_candidate(verification::TrajectoryTable& result, const problem::ResolvedProblem& problem,
                      verification::TrajectoryWitness& witness, formats::FlatTrajectory& flat,
                      const verification::VerificationOptions& options,
                      std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    const model::ModelDimensions dimensions = problem->model.dimensions();
    const std::uint64_t T = problem->model.horizon();
    verification::CandidateCopy& copy = result.candidate;
    if (flat.flat) {
        copy.states.values = std::move(flat.states);
        copy.controls.values = std::move(flat.controls);
    } else if (witness.states.size() != T + 1 || witness.controls.size() != T ||
               !flatten(witness.states, dimensions.n, copy.states.values)) {
        verification::verify_to_table(result, problem, witness, options, std::move(provider));
        return;
    } else if (!flatten(witness.controls, dimensions.m, copy.controls.values)) {
        // Back to the nested form, as given.
        for (std::size_t k = 0; k < witness.states.size(); ++k) {
            const auto row = copy.states.values.begin() + static_cast<std::ptrdiff_t>(k * dimensions.n);
            witness.states[k].assign(row, row + static_cast<std::ptrdiff_t>(dimensions.n));
        }
        verification::verify_to_table(result, problem, witness, options, std::move(provider));
        return;
    }
    std::vector<std::vector<double>>().swap(witness.states);
    std::vector<std::vector<double>>().swap(witness.controls);
    const verification::TrajectoryClaims claims{witness.outcome, witness.family, witness.bounds, witness.backend_bounds};
    const verification::CandidateArrays arrays{witness.problem,
                                               copy.states.values,
                                               T + 1,
                                               copy.controls.values,
                                               T,
                                               witness.original_objective,
                                               witness.assurance,
                                               &claims,
                                               witness.max_residuals,
                                               witness.max_membership_queries};
    verification::verify_to_table(result, problem, arrays, options, std::move(provider));
}

// Verifies the candidate and prints the report (or with `json` the result document); with
// `html` also writes the page. A page that cannot be written gives ExitCode::unreadable
// whatever the verification found.
int run_verify(const VerifyArguments& arguments) {
    const auto loaded = load_problem(arguments.problem);
    if (loaded.index() != 0) return to_int(report_error(std::get<formats::FormatError>(loaded)));
    const problem::ResolvedProblem& problem = std::get<0>(loaded).resolved;
    int exit_code = 0;
    formats::FlatTrajectory flat;
    std::optional<formats::CandidateFile> candidate = candidate_of(arguments, problem, flat, exit_code);
    if (!candidate) return exit_code;
    formats::CandidateFile& file = *candidate;
    // A candidate that names no problem is checked against this one, and the reports say so.
    const CandidateOrigin origin{file.names_problem, arguments.candidate || arguments.objective};
    if (!file.names_problem) file.witness.problem = problem::identity(problem);

    const auto provider = arguments.no_provider ? nullptr : vertex_hull_provider();
    verification::VerificationOptions options = formats::verification_options(file);
    if (arguments.absolute_tolerance) options.absolute_tolerance = *arguments.absolute_tolerance;
    if (arguments.relative_tolerance) options.relative_tolerance = *arguments.relative_tolerance;
    if (arguments.deadline_ms) {
        options.has_deadline = true;
        options.deadline = deadline_after(*arguments.deadline_ms);
    }

    verification::TrajectoryTable result;
    {
        const ProgressLine progress(progress_terminal(), "verifying", verification_progress_delay);
        verify_candidate(result, problem, file.witness, flat, options, provider);
    }

    const problem::ProblemDeclaration& declaration = problem::declaration(problem);
    const FieldLabels labels(std::get<0>(loaded).file.labels, declaration);
    ReportOutput output(stdout);
    if (arguments.json) {
        write_json_report(output, result, origin);
    } else {
        write_text_report(output, result, {declaration.state_times, arguments.top, labels, origin});
    }
    const bool printed = output.finish();
    if (!printed) std::fprintf(stderr, "zkt: cannot write standard output\n");

    bool page_written = true;
    if (arguments.html) {
        const std::string problem_file = arguments.problem.string();
        const std::string candidate_file = arguments.candidate
                                               ? arguments.candidate->string()
                                               : "states " + arguments.states.string() + ", controls " +
                                                     arguments.controls.string();
        const html::VerificationPage page{result, declaration, labels, arguments.top, problem_file, candidate_file,
                                          origin};
        const auto failed = write_replacing(*arguments.html, [&](ReportOutput& out) { write_verification_page(out, page); });
        if (failed) {
            std::fprintf(stderr, "zkt: %s: %s\n", printable(arguments.html->string()).c_str(), failed->c_str());
            page_written = false;
        }
    }
    if (!printed || !page_written) return to_int(ExitCode::unreadable);
    return to_int(exit_code_of(result));
}

// The library's default tolerance as the help writes it: "1e-8".
std::string default_tolerance_text() {
    std::string text = number_text(verification::default_tolerance);
    if (const std::size_t zero = text.find("e-0"); zero != std::string::npos) text.erase(zero + 2, 1);
    return text;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zkt verify: %s\nRun with --help for more information.\n", message.c_str());
    return to_int(ExitCode::invalid);
}

// The options as CLI11 fills them: numbers stay text until run_verify_options reads them
// exactly, as the whole text or nothing.
struct VerifyOptions {
    VerifyArguments arguments;
    std::string problem;
    std::string candidate;
    std::string states;
    std::string controls;
    std::string objective;
    std::string absolute;
    std::string relative;
    std::string deadline;
    std::string top;
    std::string html;
    CLI::Option* candidate_option = nullptr;
    CLI::Option* states_option = nullptr;
    CLI::Option* controls_option = nullptr;
    CLI::Option* objective_option = nullptr;
    CLI::Option* absolute_option = nullptr;
    CLI::Option* relative_option = nullptr;
    CLI::Option* deadline_option = nullptr;
    CLI::Option* top_option = nullptr;
    CLI::Option* html_option = nullptr;
};

// The candidate: a file, or --states and --controls (and --objective), never both.
int read_candidate_options(VerifyOptions& options) {
    VerifyArguments& arguments = options.arguments;
    const bool file = options.candidate_option->count() != 0;
    const bool states = options.states_option->count() != 0;
    const bool controls = options.controls_option->count() != 0;
    const bool objective = options.objective_option->count() != 0;
    if (file && (states || controls || objective)) {
        return usage_error("give a CANDIDATE file or --states and --controls, not both");
    }
    if (file) {
        arguments.candidate = options.candidate;
        return 0;
    }
    if (!states && !controls) return usage_error("give a CANDIDATE file, or --states and --controls");
    if (states != controls) return usage_error("--states and --controls go together");
    arguments.states = options.states;
    arguments.controls = options.controls;
    for (const auto& [option, path] : {std::pair{options.states_option, &arguments.states},
                                       std::pair{options.controls_option, &arguments.controls}}) {
        if (!formats::array_format_of(*path)) {
            return usage_error(option->get_name() + ": cannot tell the format of " + printable(path->string()) +
                               ": name the file .npy or .csv");
        }
    }
    if (objective) {
        arguments.objective = parse_real(options.objective);
        if (!arguments.objective) return usage_error("--objective: not a number: " + options.objective);
    }
    return 0;
}

int run_verify_options(VerifyOptions& options) {
    VerifyArguments& arguments = options.arguments;
    arguments.problem = options.problem;
    if (const int refused = read_candidate_options(options); refused != 0) return refused;
    if (options.html_option->count() != 0) arguments.html = options.html;
    const struct {
        CLI::Option* option;
        const std::string& text;
        std::optional<double>& value;
    } reals[] = {{options.absolute_option, options.absolute, arguments.absolute_tolerance},
                 {options.relative_option, options.relative, arguments.relative_tolerance}};
    for (const auto& real : reals) {
        if (real.option->count() == 0) continue;
        real.value = parse_real(real.text);
        if (!real.value) return usage_error(real.option->get_name() + ": not a number: " + real.text);
    }
    if (options.deadline_option->count() != 0) {
        arguments.deadline_ms = parse_count(options.deadline);
        if (!arguments.deadline_ms) return usage_error("--deadline-ms: not a count of milliseconds: " + options.deadline);
    }
    if (options.top_option->count() != 0) {
        const auto top = parse_count(options.top);
        if (!top) return usage_error("--top: not a count: " + options.top);
        arguments.top = static_cast<std::size_t>(*top);
    }
    return run_verify(arguments);
}

}  // namespace

bool has_vertex_hull_provider() noexcept {
#ifdef ZKT_CLI_HAS_CLP
    return true;
#else
    return false;
#endif
}

void add_verify(CLI::App& app, int& exit_code) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand(
        "verify", "Verify a candidate trajectory against a problem and report statuses and residuals.");
    verify->add_option("PROBLEM", options->problem, "problem file (zkt.problem/1)")->required()->type_name("FILE");
    options->candidate_option =
        verify
            ->add_option("CANDIDATE", options->candidate, "candidate file (zkt.candidate/1); or --states and --controls")
            ->type_name("FILE");
    options->states_option =
        verify
            ->add_option("--states", options->states,
                         "the candidate's states, T + 1 rows of n numbers (.npy float64 or .csv); it names no problem")
            ->type_name("X.npy|X.csv");
    options->controls_option =
        verify
            ->add_option("--controls", options->controls, "the candidate's controls, T rows of m numbers (.npy or .csv)")
            ->type_name("U.npy|U.csv");
    options->objective_option =
        verify
            ->add_option("--objective", options->objective,
                         "the objective value the arrays claim (default: none; the recomputed value stands in)")
            ->type_name("J");
    options->absolute_option =
        verify->add_option("--abs-tol", options->absolute,
                           "absolute tolerance (default: the candidate file's, else " + default_tolerance_text() + ")")
            ->type_name("X");
    options->relative_option =
        verify->add_option("--rel-tol", options->relative,
                           "relative tolerance (default: the candidate file's, else " + default_tolerance_text() + ")")
            ->type_name("X");
    options->deadline_option =
        verify
            ->add_option("--deadline-ms", options->deadline,
                         "stop the verification after N milliseconds (default: the candidate file's)")
            ->type_name("N");
    options->top_option =
        verify->add_option("--top", options->top, "how many of the worst residuals to list (default 10)")->type_name("N");
    verify->add_flag("--json", options->arguments.json,
                     "write the whole result as one JSON document (zkt.verification/1) instead of the report");
    options->html_option =
        verify
            ->add_option("--html", options->html,
                         "also write the report as one self-contained HTML page (plots, sortable table)")
            ->type_name("REPORT.html");
    verify->add_flag("--no-provider", options->arguments.no_provider,
                     has_vertex_hull_provider()
                         ? "do not ask the CLP provider: vertex-hull memberships stay unsupported"
                         : "no effect: this build has no LP provider, vertex-hull memberships are unsupported");
    verify->footer(exit_code_help());
    verify->callback([options, &exit_code] { exit_code = run_verify_options(*options); });
}

}  // namespace zkt::cli
