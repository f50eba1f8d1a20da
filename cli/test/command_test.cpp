// Every subcommand as a user runs it, on the committed examples. The expected statuses and
// violations come from how each example was built (examples/README.md), not from the command.

#include "commands/commands.hpp"
#include <fixture/builtin_problem.hpp>
#include "run_command.hpp"

#include <zkt/formats/formats.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zkt::cli::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A report line "label<spaces>value".
std::string status_line(const std::string& label, const std::string& value) {
    return "\n" + label + std::string(22 - label.size(), ' ') + value + "\n";
}

struct Violated {
    std::string field;
    std::string violation;  // as the report writes it
};

struct ExampleCase {
    std::string name;
    std::string problem;
    std::string candidate;
    std::vector<std::string> flags;
    int exit_code;
    std::string feasibility;
    std::string objective;
    std::vector<Violated> violated;  // worst first
    bool needs_provider = false;
};

void PrintTo(const ExampleCase& c, std::ostream* out) { *out << c.name; }

ExampleCase make_case(std::string name, std::string problem, std::string candidate, std::vector<std::string> flags,
                      int exit_code, std::string feasibility, std::string objective,
                      std::vector<Violated> violated = {}, bool needs_provider = false) {
    return ExampleCase{std::move(name),        std::move(problem),   std::move(candidate),
                       std::move(flags),       exit_code,            std::move(feasibility),
                       std::move(objective),   std::move(violated),  needs_provider};
}

class VerifyExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(VerifyExample, ReportsTheExpectedStatusesAndViolations) {
    const ExampleCase& c = GetParam();
    if (c.needs_provider && !has_vertex_hull_provider()) GTEST_SKIP() << "this build has no LP provider";
    std::vector<std::string> arguments = {"verify", example(c.problem), example(c.candidate)};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    const CommandRun run = run_zkt(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contains(run.out, status_line("bindings", "numerical_pass"))) << run.out;
    EXPECT_TRUE(contains(run.out, status_line("feasibility", c.feasibility))) << run.out;
    EXPECT_TRUE(contains(run.out, status_line("objective", c.objective))) << run.out;
    for (const char* never : {"optimality", "completeness", "validated"}) {
        EXPECT_TRUE(contains(run.out, status_line(never, "unsupported"))) << never;
    }
    EXPECT_TRUE(contains(run.out, "\nexit code " + std::to_string(c.exit_code) + ": ")) << run.out;

    // The worst residuals lead the table, violated ones marked, in the order expected.
    // A field is shown with its label from the problem file, when it has one: "field (label)".
    const std::regex row(R"(\n +(\d+)  (\S+(?: \(.*?\))?) +(ok|VIOLATED) +(\S+))");
    std::vector<std::smatch> rows;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), row); it != std::sregex_iterator(); ++it) {
        rows.push_back(*it);
    }
    // Every listed row is read: min(residuals, --top) of them.
    std::smatch total;
    ASSERT_TRUE(std::regex_search(run.out, total, std::regex(R"(\nresiduals: (\d+),)"))) << run.out;
    const auto top_flag = std::find(c.flags.begin(), c.flags.end(), "--top");
    const std::size_t top = top_flag == c.flags.end() ? 10 : std::stoul(*(top_flag + 1));
    EXPECT_EQ(rows.size(), std::min<std::size_t>(std::stoul(total[1].str()), top)) << run.out;
    ASSERT_GE(rows.size(), c.violated.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < c.violated.size()) {
            EXPECT_EQ(rows[i][2].str(), c.violated[i].field);
            EXPECT_EQ(rows[i][3].str(), "VIOLATED");
            EXPECT_EQ(rows[i][4].str(), c.violated[i].violation);
        } else {
            EXPECT_EQ(rows[i][3].str(), "ok") << rows[i][2].str();
        }
    }
    const std::string count = std::to_string(c.violated.size()) + " violated";
    EXPECT_TRUE(contains(run.out, count)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, VerifyExample,
    ::testing::Values(
        make_case("double_integrator_feasible", "double-integrator/problem.json", "double-integrator/feasible.json",
                    {}, 0, "numerical_pass", "numerical_pass", {}),
        // u(20) = 1.25 against u <= 1.
        make_case("double_integrator_infeasible", "double-integrator/problem.json",
                    "double-integrator/infeasible.json", {}, 1, "violation", "numerical_pass",
                    {{"controls[20].inequalities[0] (u ≤ 1)", "0.25"}}),
        make_case("quadrotor_feasible", "quadrotor/problem.json", "quadrotor/feasible.json", {}, 0,
                    "numerical_pass", "numerical_pass", {}, true),
        // Without a provider the hexagon's memberships stay unestablished.
        make_case("quadrotor_feasible_no_provider", "quadrotor/problem.json", "quadrotor/feasible.json",
                    {"--no-provider"}, 2, "unsupported", "numerical_pass", {}),
        // a(10) - a(9) = 0.75 against a rate limit of 0.5.
        make_case("quadrotor_infeasible", "quadrotor/problem.json", "quadrotor/infeasible.json", {}, 1,
                    "violation", "numerical_pass", {{"temporal[9].upper (thrust rate a(10) - a(9))", "0.25"}}, true),
        make_case("quadrotor_infeasible_no_provider", "quadrotor/problem.json", "quadrotor/infeasible.json",
                    {"--no-provider"}, 1, "violation", "numerical_pass",
                    {{"temporal[9].upper (thrust rate a(10) - a(9))", "0.25"}}),
        make_case("benchmark_valid", "benchmark/problem.json", "benchmark/valid.json", {}, 0, "numerical_pass",
                    "numerical_pass", {}),
        // u(1) = 1.25: the control bound by 0.25 (ratio 0.25 / 2.25e-8) and x(1) + u(1) = 1.5 against
        // x(2) = 1 by 0.5 (ratio 0.5 / 2.5e-8, the worse).
        make_case("benchmark_violating", "benchmark/problem.json", "benchmark/violating.json", {}, 1, "violation",
                    "numerical_pass", {{"dynamics[1][0]", "0.5"}, {"controls[1].inequalities[0]", "0.25"}}),
        // An absolute tolerance of 1 covers both misses.
        make_case("benchmark_violating_loose", "benchmark/problem.json", "benchmark/violating.json",
                    {"--abs-tol", "1", "--top", "3"}, 0, "numerical_pass", "numerical_pass", {}),
        make_case("benchmark_stopped", "benchmark/problem.json", "benchmark/violating.json", {"--deadline-ms", "0"},
                    3, "not_checked", "not_checked", {})),
    [](const ::testing::TestParamInfo<ExampleCase>& info) { return info.param.name; });

TEST(Verify, BenchmarkViolatingCountsPerFamilyAndListsEveryResidualWhenAsked) {
    const CommandRun run =
        run_zkt({"verify", example("benchmark/problem.json"), example("benchmark/violating.json"), "--top", "100"});
    EXPECT_EQ(run.exit_code, 1);
    // The ten residuals of the benchmark: one initial, two state points, four control rows
    // (one missed), two dynamics rows (one missed), the objective.
    EXPECT_TRUE(contains(run.out,
                         "checks:\n"
                         "  family     satisfied  violated\n"
                         "  initial            1         0\n"
                         "  states             2         0\n"
                         "  controls           3         1\n"
                         "  dynamics           1         1\n"
                         "  temporal           0         0\n"
                         "  objective          1         0\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "residuals: 10, 2 violated; the 10 worst by violation/tolerance:\n")) << run.out;
    // dynamics[1][0] is transition 1, from t_1 = 1; the stage-2 state is at t_2 = 2. The last
    // column is the tolerance that would pass: 0.5 <= t + 1.5 t from t = 0.19999999999999998
    // (json_document_test works it out), none needed without a violation.
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex(R"(dynamics\[1\]\[0\] +VIOLATED +0\.5 +2\.5000000000000002e-08 +1\.5 +2e\+07 +1 +1 +0\.19999999999999998\n)")))
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(states\[2\]\.singleton\[0\] +ok +0 +2e-08 +1 +0 +2 +2 +0\n)")))
        << run.out;
    EXPECT_TRUE(contains(run.out, status_line("required tolerance",
                                              "0.19999999999999998 (the least absolute = relative tolerance that passes)")))
        << run.out;
    EXPECT_TRUE(contains(run.out, "\ndiagnostics: 0\n"));
    EXPECT_FALSE(contains(run.out, "membership queries"));
}

TEST(Verify, StopAndUnsupportedStagesShowTheirDiagnostics) {
    const CommandRun stopped =
        run_zkt({"verify", example("benchmark/problem.json"), example("benchmark/valid.json"), "--deadline-ms", "0"});
    EXPECT_EQ(stopped.exit_code, 3);
    EXPECT_TRUE(contains(stopped.out, status_line("stop reason", "2 (deadline or residual limit)")));
    EXPECT_TRUE(contains(stopped.out, "diagnostics: 1\n  unsupported  verification: deadline observed\n"));

    const CommandRun unsupported = run_zkt(
        {"verify", example("quadrotor/problem.json"), example("quadrotor/feasible.json"), "--no-provider"});
    EXPECT_EQ(unsupported.exit_code, 2);
    EXPECT_TRUE(contains(unsupported.out, "\ndiagnostics: 40\n  unsupported  controls[0]: V membership needs an "
                                          "admitted LP provider\n"));
}

TEST(Verify, MembershipQueriesAreListedByStage) {
    if (!has_vertex_hull_provider()) GTEST_SKIP() << "this build has no LP provider";
    const CommandRun run = run_zkt({"verify", example("quadrotor/problem.json"), example("quadrotor/feasible.json")});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.out, "\nmembership queries: 40\n")) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n +1  controls\[0\] +provider_answered +solved +coin-or-clp)")))
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n +40  controls\[39\] +provider_answered +solved)")));
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n  membership witness +360 +0\n)"))) << run.out;
}

TEST(Verify, CandidateOfAnotherProblemIsInvalidInput) {
    const CommandRun run =
        run_zkt({"verify", example("double-integrator/problem.json"), example("benchmark/valid.json")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(contains(run.out, status_line("bindings", "invalid_input")));
    EXPECT_TRUE(contains(run.out, status_line("feasibility", "not_checked")));
    EXPECT_TRUE(contains(run.out, "\ncandidate claims      zkt.problem.v1.sha256:"));

    // A claimed identity with terminal control bytes is shown, not obeyed.
    auto read = formats::read_candidate_file(example("benchmark/valid.json"));
    ASSERT_EQ(read.index(), 0u);
    formats::CandidateFile file = std::get<0>(read);
    file.witness.problem = "\x1b[2J\rspoofed";
    const ScratchDirectory scratch;
    const std::string path = scratch.path() + "/candidate.json";
    ASSERT_EQ(formats::write_candidate_file(file, path).index(), 0u);
    const CommandRun spoofed = run_zkt({"verify", example("benchmark/problem.json"), path});
    EXPECT_EQ(spoofed.exit_code, 2);
    EXPECT_TRUE(contains(spoofed.out, "\ncandidate claims      \\x1b[2J\\x0dspoofed\n")) << spoofed.out;
    EXPECT_FALSE(contains(spoofed.out, "\x1b"));
}

std::string benchmark_identity() { return problem::identity(fixture::resolve_fixture()); }

// The benchmark's valid candidate, x = (0, 0.25, 1), u = (0.25, 0.75), J = 1 (the tool's fixture,
// see examples/README.md), without the identity it quotes.
TEST(Verify, ACandidateThatNamesNoProblemIsCheckedAgainstTheOneGiven) {
    auto read = formats::read_candidate_file(example("benchmark/valid.json"));
    ASSERT_EQ(read.index(), 0u);
    formats::CandidateFile file = std::get<0>(read);
    file.names_problem = false;
    const ScratchDirectory scratch;
    const std::string path = scratch.path() + "/unnamed.json";
    ASSERT_EQ(formats::write_candidate_file(file, path).index(), 0u);
    const std::string identity = benchmark_identity();
    const std::string note = "\ncandidate names no problem: checked against " + identity + "\n";

    const CommandRun text = run_zkt({"verify", example("benchmark/problem.json"), path});
    EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, note)) << text.out;
    EXPECT_TRUE(contains(text.out, status_line("bindings", "numerical_pass")));
    EXPECT_FALSE(contains(text.out, "candidate claims"));
    const CommandRun json = run_zkt({"verify", example("benchmark/problem.json"), path, "--json"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_TRUE(contains(json.out, "\"candidate\":{\"problem\":\"" + identity + "\",\"names_problem\":false,"))
        << json.out;

    // The same numbers as CSV arrays: they name no problem either, and claim no objective unless told.
    std::ofstream(scratch.path() + "/x.csv") << "0\n0.25\n1\n";
    std::ofstream(scratch.path() + "/u.csv") << "0.25\r\n0.75";
    const std::vector<std::string> arrays = {"verify", example("benchmark/problem.json"), "--states",
                                             scratch.path() + "/x.csv", "--controls", scratch.path() + "/u.csv"};
    const CommandRun unclaimed = run_zkt(arrays);
    EXPECT_EQ(unclaimed.exit_code, 0) << unclaimed.out << unclaimed.err;
    EXPECT_TRUE(contains(unclaimed.out, note));
    EXPECT_TRUE(contains(unclaimed.out, status_line("objective value", "not claimed, recomputed 1")));
    std::vector<std::string> claimed = arrays;
    claimed.insert(claimed.end(), {"--objective", "2", "--json"});
    const CommandRun wrong = run_zkt(claimed);
    EXPECT_EQ(wrong.exit_code, 1) << wrong.out;
    EXPECT_TRUE(contains(wrong.out, "\"objective\":\"violation\""));
    EXPECT_TRUE(contains(wrong.out, "\"names_problem\":false,\"original_objective\":2,\"claims_objective\":true,"));

    // Arrays the problem cannot take, or that are not arrays, are refused before anything is verified.
    std::ofstream(scratch.path() + "/short.csv") << "0\n0.25\n";
    std::ofstream(scratch.path() + "/text.csv") << "0\n0.25\nend\n";
    const struct {
        std::string states;
        std::string message;
    } refusals[] = {
        {"/short.csv", "short.csv: shape error: the array is (2, 1), but the problem's states are T + 1 = 3 rows of "
                       "n = 1 numbers\n"},
        {"/text.csv", "text.csv:3:1: syntax error: not a number: 'end'\n"},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> arguments = arrays;
        arguments[3] = scratch.path() + refusal.states;
        const CommandRun refused = run_zkt(arguments);
        EXPECT_EQ(refused.exit_code, 2) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(contains(refused.err, refusal.message)) << refused.err;
    }
}

// A candidate whose vectors have the problem's counts and lengths is verified from arrays, one of
// any other shape as given: a vector of the wrong length, one vector too few and an empty vector
// are each named, the vectors before them verified as usual.
TEST(Verify, CandidatesOfTheWrongShapeAreNamedWhereTheyAre) {
    auto read = formats::read_candidate_file(example("benchmark/valid.json"));
    ASSERT_EQ(read.index(), 0u);
    const formats::CandidateFile valid = std::get<0>(read);
    const struct {
        void (*change)(verification::TrajectoryWitness&);
        std::string field;
    } cases[] = {
        {[](verification::TrajectoryWitness& w) { w.states[1] = {0.25, 1.0}; }, "witness.states[1]"},
        {[](verification::TrajectoryWitness& w) { w.controls.pop_back(); }, "witness.controls"},
        {[](verification::TrajectoryWitness& w) { w.controls[1].clear(); }, "witness.controls[1]"},
    };
    const ScratchDirectory scratch;
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.field);
        formats::CandidateFile file = valid;
        shape.change(file.witness);
        const std::string path = scratch.path() + "/shaped.json";
        ASSERT_EQ(formats::write_candidate_file(file, path).index(), 0u);
        const CommandRun run = run_zkt({"verify", example("benchmark/problem.json"), path, "--json"});
        EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "\"feasibility\":\"invalid_input\"")) << run.out;
        EXPECT_TRUE(contains(run.out, "{\"code\":\"invalid_argument\",\"field\":\"" + shape.field +
                                          "\",\"message\":\"wrong shape or nonfinite value\"}"))
            << run.out;
    }
    // The same file of the right shape passes.
    const std::string path = scratch.path() + "/valid.json";
    ASSERT_EQ(formats::write_candidate_file(valid, path).index(), 0u);
    const CommandRun run = run_zkt({"verify", example("benchmark/problem.json"), path, "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "\"feasibility\":\"numerical_pass\"")) << run.out;
}

TEST(Verify, CandidateFileOptionsApplyUnlessTheCommandLineReplacesThem) {
    auto read = formats::read_candidate_file(example("benchmark/valid.json"));
    ASSERT_EQ(read.index(), 0u);
    formats::CandidateFile file = std::get<0>(read);
    file.deadline_ms = 0;
    file.absolute_tolerance = -1.0;
    const ScratchDirectory scratch;
    const std::string path = scratch.path() + "/candidate.json";
    ASSERT_EQ(formats::write_candidate_file(file, path).index(), 0u);

    // The file's negative tolerance is refused before the file's deadline can stop anything.
    const CommandRun refused = run_zkt({"verify", example("benchmark/problem.json"), path});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(contains(refused.out, "invalid_argument  numerical: tolerances must be finite and nonnegative"));
    // A good tolerance from the command line: now the file's deadline of 0 ms stops it.
    const CommandRun stopped = run_zkt({"verify", example("benchmark/problem.json"), path, "--abs-tol", "1e-8"});
    EXPECT_EQ(stopped.exit_code, 3);
    // And a deadline from the command line replaces the file's.
    const CommandRun passed =
        run_zkt({"verify", example("benchmark/problem.json"), path, "--abs-tol=1e-8", "--deadline-ms", "600000"});
    EXPECT_EQ(passed.exit_code, 0) << passed.out;
}

TEST(Verify, ArgumentsAndFilesThatCannotBeUsed) {
    const std::string problem = example("benchmark/problem.json");
    const std::string candidate = example("benchmark/valid.json");
    const ScratchDirectory scratch;
    const std::string broken = scratch.path() + "/broken.json";
    std::ofstream(broken) << "{\"format\": \"zkt.candidate/1\", ";
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string message;
    } cases[] = {
        {{"verify", problem, scratch.path() + "/missing.json"}, 4, "missing.json"},
        {{"verify", scratch.path() + "/missing.json", candidate}, 4, "missing.json"},
        {{"verify", scratch.path(), candidate}, 4, "file error"},
        {{"verify", problem, broken}, 2, "syntax error"},
        {{"verify", problem, problem}, 2, "error"},
        {{"verify", problem, candidate, "--abs-tol", "tight"}, 2, "--abs-tol: not a number: tight"},
        {{"verify", problem, candidate, "--rel-tol", "1e-8x"}, 2, "--rel-tol: not a number"},
        {{"verify", problem, candidate, "--deadline-ms", "1.5"}, 2, "--deadline-ms: not a count"},
        {{"verify", problem, candidate, "--top=-1"}, 2, "--top: not a count"},
        {{"verify", problem}, 2, "zkt verify: give a CANDIDATE file, or --states and --controls\n"},
        {{"verify", problem, candidate, "--states", "x.npy"}, 2, "give a CANDIDATE file or --states and --controls, not both"},
        {{"verify", problem, candidate, "--objective", "1"}, 2, "not both"},
        {{"verify", problem, "--states", "x.npy"}, 2, "--states and --controls go together"},
        {{"verify", problem, "--controls", "u.csv", "--objective", "1"}, 2, "--states and --controls go together"},
        {{"verify", problem, "--objective", "1"}, 2, "give a CANDIDATE file, or --states and --controls"},
        {{"verify", problem, "--states", "x.txt", "--controls", "u.npy"}, 2,
         "--states: cannot tell the format of x.txt: name the file .npy or .csv"},
        {{"verify", problem, "--states", "x.npy", "--controls", "u"}, 2, "--controls: cannot tell the format of u"},
        {{"verify", problem, "--states", "x.npy", "--controls", "u.npy", "--objective", "one"}, 2,
         "--objective: not a number: one"},
        {{"verify", problem, "--states", scratch.path() + "/x.npy", "--controls", "u.npy"}, 4, "x.npy: file error: cannot open"},
        {{"verify", problem, candidate, "--fast"}, 2, "--fast"},
        {{}, 2, "A subcommand is required"},
        {{"frobnicate"}, 2, "subcommand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CommandRun run = run_zkt(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
}

TEST(Verify, AReportThatCannotBeWrittenIsAFileError) {
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        std::vector<std::string> arguments = {"verify", example("benchmark/problem.json"),
                                              example("benchmark/valid.json")};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        const CommandRun run = run_zkt(arguments, ">/dev/full");
        EXPECT_EQ(run.exit_code, 4);
        EXPECT_EQ(run.err, "zkt: cannot write standard output\n");
    }
    const CommandRun identity = run_zkt({"identity", example("benchmark/problem.json")}, ">/dev/full");
    EXPECT_EQ(identity.exit_code, 4);
}

TEST(Help, NamesEverySubcommandAndTheExitCodes) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"verify", "--help"}}) {
        const CommandRun run = run_zkt(arguments);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(contains(run.out, "Exit codes:\n  0  every check that ran passed\n  1  a violation was found\n"
                                      "  2  invalid input or unsupported semantics\n"
                                      "  3  the verification stopped before its end\n"
                                      "  4  a file could not be read or written\n"))
            << run.out;
    }
    const CommandRun top = run_zkt({"--help"});
    for (const char* name : {"check", "identity", "verify", "export-benchmark"}) EXPECT_TRUE(contains(top.out, name));
    const CommandRun verify = run_zkt({"verify", "--help"});
    for (const char* option : {"--states", "--controls", "--objective", "--abs-tol", "--rel-tol", "--deadline-ms", "--top",
                               "--json", "--no-provider"}) {
        EXPECT_TRUE(contains(verify.out, option)) << option;
    }
}

TEST(Help, HelpAndVersionThatCannotBeWrittenAreAFileError) {
    const std::vector<std::vector<std::string>> requests = {
        {"--version"}, {"--help"}, {"verify", "--help"}, {"check", "--help"}, {"bench-report", "--help"}};
    for (const std::vector<std::string>& arguments : requests) {
        const CommandRun printed = run_zkt(arguments);
        EXPECT_EQ(printed.exit_code, 0) << arguments[0];
        EXPECT_FALSE(printed.out.empty()) << arguments[0];
        const CommandRun full = run_zkt(arguments, ">/dev/full");
        EXPECT_EQ(full.exit_code, 4) << arguments[0];
        EXPECT_EQ(full.err, "zkt: cannot write standard output\n") << arguments[0];
    }
    EXPECT_TRUE(run_zkt({"--version"}).out.starts_with("zkt ")) << run_zkt({"--version"}).out;
    // A usage error writes nothing to standard output: still 2.
    const CommandRun usage = run_zkt({"verify", example("benchmark/problem.json")}, ">/dev/full");
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err, "zkt verify: give a CANDIDATE file, or --states and --controls\n"
                         "Run with --help for more information.\n");
}

TEST(CheckAndIdentity, PrintTheIdentityOfEachExample) {
    const std::regex identity_text("zkt\\.problem\\.v1\\.sha256:[0-9a-f]{64}");
    for (const char* name : {"double-integrator", "quadrotor", "oscillating-masses", "benchmark"}) {
        SCOPED_TRACE(name);
        const std::string path = example(std::string(name) + "/problem.json");
        const CommandRun identity = run_zkt({"identity", path});
        EXPECT_EQ(identity.exit_code, 0);
        EXPECT_EQ(identity.err, "");
        ASSERT_FALSE(identity.out.empty());
        const std::string text = identity.out.substr(0, identity.out.size() - 1);
        EXPECT_TRUE(std::regex_match(text, identity_text)) << identity.out;
        EXPECT_EQ(identity.out.back(), '\n');
        const CommandRun check = run_zkt({"check", path});
        EXPECT_EQ(check.exit_code, 0);
        EXPECT_EQ(check.out, "ok " + identity.out);
    }
    // The benchmark file names the very problem the benchmark tool builds in memory.
    EXPECT_EQ(run_zkt({"identity", example("benchmark/problem.json")}).out, benchmark_identity() + "\n");
}

TEST(CheckAndIdentity, FilesThatCannotBeUsed) {
    const ScratchDirectory scratch;
    const std::string not_json = scratch.path() + "/not.json";
    std::ofstream(not_json) << "{\n  \"format\": \"zkt.problem/1\",\n  oops\n}\n";
    const std::string empty_file = scratch.path() + "/empty.json";
    std::ofstream(empty_file) << "";
    // A problem whose initial point has the wrong dimension parses but does not resolve.
    std::string text = read_text(example("benchmark/problem.json"));
    const std::string point = "\"point\": [0]";
    const std::size_t at = text.find(point);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, point.size(), "\"point\": [0, 0]");
    const std::string invalid = scratch.path() + "/invalid.json";
    std::ofstream(invalid) << text;
    const struct {
        std::string path;
        int exit_code;
        std::string message;
    } cases[] = {
        {scratch.path() + "/missing.json", 4, "file error"},
        {scratch.path(), 4, "file error"},
        {not_json, 2, "syntax error"},
        {empty_file, 2, "error"},
        {invalid, 2, "validation error"},
    };
    for (const char* subcommand : {"check", "identity"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(subcommand) + " " + c.path);
            const CommandRun run = run_zkt({subcommand, c.path});
            EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(contains(run.err, c.message)) << run.err;
            EXPECT_EQ(run.err.rfind("zkt: ", 0), 0u) << run.err;
        }
    }
}

TEST(ExportBenchmark, WritesTheToolsProblemAndCandidatesIntoANewDirectory) {
    const ScratchDirectory scratch;
    const std::string directory = scratch.path() + "/a/b";
    const CommandRun run = run_zkt({"export-benchmark", directory});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, directory + "/problem.json\n" + directory + "/valid.json\n" + directory + "/violating.json\n");

    const std::string identity = benchmark_identity();
    EXPECT_EQ(run_zkt({"identity", directory + "/problem.json"}).out, identity + "\n");
    for (const char* name : {"valid", "violating"}) {
        auto candidate = formats::read_candidate_file(directory + "/" + name + ".json");
        ASSERT_EQ(candidate.index(), 0u);
        EXPECT_EQ(std::get<0>(candidate).witness.problem, identity);
    }
    EXPECT_EQ(run_zkt({"verify", directory + "/problem.json", directory + "/valid.json"}).exit_code, 0);
    EXPECT_EQ(run_zkt({"verify", directory + "/problem.json", directory + "/violating.json"}).exit_code, 1);
    // The committed example is this export.
    for (const char* name : {"problem.json", "valid.json", "violating.json"}) {
        EXPECT_EQ(read_text(directory + "/" + name), read_text(example(std::string("benchmark/") + name))) << name;
    }
    // Exporting again replaces the regular files.
    EXPECT_EQ(run_zkt({"export-benchmark", directory}).exit_code, 0);
}

TEST(ExportBenchmark, LeavesAnythingButRegularFilesAlone) {
    const ScratchDirectory scratch;
    const std::string directory = scratch.path() + "/out";
    fs::create_directories(directory);
    const std::string target = scratch.path() + "/precious";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, directory + "/valid.json");
    const CommandRun linked = run_zkt({"export-benchmark", directory});
    EXPECT_EQ(linked.exit_code, 4);
    EXPECT_TRUE(contains(linked.err, "valid.json: exists and is not a regular file; not replaced")) << linked.err;
    EXPECT_EQ(read_text(target), "keep");
    EXPECT_FALSE(fs::exists(directory + "/problem.json"));  // nothing written before the refusal

    fs::remove(directory + "/valid.json");
    fs::create_directory(directory + "/problem.json");
    EXPECT_EQ(run_zkt({"export-benchmark", directory}).exit_code, 4);
    fs::remove(directory + "/problem.json");
    ASSERT_EQ(mkfifo((directory + "/violating.json").c_str(), 0600), 0);
    EXPECT_EQ(run_zkt({"export-benchmark", directory}).exit_code, 4);

    const CommandRun file_in_the_way = run_zkt({"export-benchmark", target});
    EXPECT_EQ(file_in_the_way.exit_code, 4);
    EXPECT_TRUE(contains(file_in_the_way.err, "not a directory")) << file_in_the_way.err;
    EXPECT_EQ(read_text(target), "keep");
}

// Every "$ zkt verify" block of the README shows what the command writes.
TEST(Examples, TheReadmeShowsTheActualOutput) {
    const std::string readme = read_text(example("../README.md"));
    const std::string start = "```\n$ zkt verify ";
    std::size_t shown = 0;
    for (std::size_t block = readme.find(start); block != std::string::npos; block = readme.find(start, block + 1)) {
        const std::size_t command_end = readme.find('\n', block + 4);
        const std::size_t block_end = readme.find("\n```", command_end);
        ASSERT_NE(block_end, std::string::npos);
        std::istringstream words(readme.substr(block + 10, command_end - block - 10));
        std::vector<std::string> arguments;
        for (std::string word; words >> word;) {
            arguments.push_back(word.starts_with("examples/") ? example(word.substr(9)) : word);
        }
        const CommandRun run = run_zkt(arguments);
        EXPECT_EQ(readme.substr(command_end + 1, block_end - command_end), run.out)
            << "update the README's zkt verify example " << shown;
        ++shown;
    }
    EXPECT_GE(shown, 2U);
}

TEST(Verify, HtmlPageBesideTheReportWrittenWholeOrNotAtAll) {
    const ScratchDirectory scratch;
    const std::string page = scratch.path() + "/report.html";
    const std::vector<std::string> verify = {"verify", example("double-integrator/problem.json"),
                                             example("double-integrator/infeasible.json")};
    const CommandRun plain = run_zkt(verify);
    std::vector<std::string> arguments = verify;
    arguments.insert(arguments.end(), {"--html", page});
    const CommandRun written = run_zkt(arguments);
    EXPECT_EQ(written.exit_code, 1);  // the verdict, as without the page
    EXPECT_EQ(written.out, plain.out);
    EXPECT_EQ(written.err, "");
    const std::string html = read_text(page);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(contains(html, "controls[20].inequalities[0] (<bdi class=\"cut\">u \u2264 1</bdi>)"));
    EXPECT_TRUE(html.ends_with("</html>\n"));

    // A folder that does not exist: the report still goes to standard output, the exit code is 4.
    arguments.back() = scratch.path() + "/missing/report.html";
    const CommandRun missing = run_zkt(arguments);
    EXPECT_EQ(missing.exit_code, 4);
    EXPECT_EQ(missing.out, plain.out);
    EXPECT_EQ(missing.err, "zkt: " + arguments.back() + ": cannot create: No such file or directory\n");

    // A write that fails part-way (the file-size limit of 16 KiB is below the page's size) leaves
    // the old page in place and no temporary file.
    arguments.back() = page;
    std::string command = "trap '' XFSZ; ulimit -f 16; " + std::string(ZKT_COMMAND_PATH);
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " >/dev/null 2>" + scratch.path() + "/err";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(read_text(scratch.path() + "/err"), "zkt: " + page + ": cannot write: File too large\n");
    EXPECT_EQ(read_text(page), html);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);  // page, err
}

TEST(Examples, CommittedFilesAreWhatTheGeneratorWrites) {
    const ScratchDirectory scratch;
    const std::string command = std::string(ZKT_GENERATOR_PATH) + " " + scratch.path() + " </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : {"double-integrator", "quadrotor", "oscillating-masses", "benchmark"}) {
        for (const auto& entry : fs::directory_iterator(scratch.path() + "/" + name)) {
            const std::string relative = std::string(name) + "/" + entry.path().filename().string();
            EXPECT_EQ(read_text(entry.path().string()), read_text(example(relative))) << relative << " is stale";
        }
    }
}

}  // namespace
}  // namespace zkt::cli::test
