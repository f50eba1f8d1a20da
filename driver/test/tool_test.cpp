// Runs the built tool as a user would and checks exit codes, standard error and
// the records it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

ToolRun run_tool(const std::vector<std::string>& arguments) {
    char directory[] = "/tmp/zkt_tool_test_XXXXXX";
    if (mkdtemp(directory) == nullptr) return {};
    const std::string out_path = std::string(directory) + "/out";
    const std::string err_path = std::string(directory) + "/err";
    std::string command = ZKT_TOOL_PATH;
    for (const auto& argument : arguments) {
        command += ' ';
        command += shell_quote(argument);
    }
    command.append(" </dev/null >").append(out_path).append(" 2>").append(err_path);
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(directory);
    return run;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces the value of a numeric key with "#", for the parts of a record that are timings.
std::string mask(std::string line, const std::string& key) {
    return std::regex_replace(line, std::regex("\"" + key + "\":-?[0-9]+"), "\"" + key + "\":#");
}

const std::string usage = "usage: zkt_syn06_verifier_report BATCH WARMUPS TRIALS [--self-test-transient-nan]\n";

TEST(ToolArguments, EachFaultEndsWithItsMessageAndNothingOnStandardOutput) {
    const std::string too_big(25, '9');
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, usage},
        {{"1", "1"}, usage},
        {{"1", "1", "1", "--self-test-transient-nan", "x"}, usage},
        {{"1", "1", "1", "--self-test-transient-na"}, usage},
        {{"1", "1", "1", "--self-test-transient-nanx"}, usage},
        {{"1", "1", "1", "x"}, usage},
        {{"0", "1", "1"}, "count outside 1..10000000\n"},
        {{"10000001", "1", "1"}, "count outside 1..10000000\n"},
        {{"+1", "1", "1"}, "counts must be positive decimal integers\n"},
        {{" 1", "1", "1"}, "counts must be positive decimal integers\n"},
        {{"1.5", "1", "1"}, "counts must be positive decimal integers\n"},
        {{"", "1", "1"}, "counts must be positive decimal integers\n"},
        {{too_big, "1", "1"}, "stoull argument out of range\n"},
        {{"1", "a", "1"}, "counts must be positive decimal integers\n"},
        {{"0", "a", too_big}, "count outside 1..10000000\n"},
        {{"1", "1", "0"}, "count outside 1..10000000\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_tool(c.arguments);
        EXPECT_EQ(run.exit_code, 1) << c.message;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

const std::string valid_residuals =
    R"([{"field":"initial[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[0].singleton[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[2].singleton[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[1]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"dynamics[0][0]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"controls[1].inequalities[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[1].inequalities[1]","violation":0,"scale":0.75,"tolerance":1.7500000000000001e-08,"satisfied":true},)"
    R"({"field":"dynamics[1][0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"objective","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true}])";

const std::string violating_residuals =
    R"([{"field":"initial[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[0].singleton[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[2].singleton[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[1]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"dynamics[0][0]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"controls[1].inequalities[0]","violation":0.25,"scale":1.25,"tolerance":2.25e-08,"satisfied":false},)"
    R"({"field":"controls[1].inequalities[1]","violation":0,"scale":1.25,"tolerance":2.25e-08,"satisfied":true},)"
    R"({"field":"dynamics[1][0]","violation":0.5,"scale":1.5,"tolerance":2.5000000000000002e-08,"satisfied":false},)"
    R"({"field":"objective","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true}])";

std::string trial_line(const std::string& fixture, int round, bool warmup, int batch, const std::string& feasibility,
                       const std::string& residuals) {
    return R"({"event":"trial","fixture":")" + fixture + R"(","round":)" + std::to_string(round) +
           R"(,"warmup":)" + (warmup ? "true" : "false") + R"(,"batch":)" + std::to_string(batch) +
           R"(,"attempted_calls":)" + std::to_string(batch) + R"(,"checked_calls":)" + std::to_string(batch) +
           R"(,"failures":0,"elapsed_ns":#,"bindings":"numerical_pass","feasibility":")" + feasibility +
           R"(","objective":"numerical_pass","optimality":"unsupported","completeness":"unsupported",)"
           R"("validated":"unsupported","recomputed_objective":1,"residual_count":10,"residuals":)" + residuals +
           R"(,"observation_token":#})";
}

TEST(ToolBenchmark, WritesTheHeaderThenBothLabelsAndExitsZero) {
    const auto run = run_tool({"3", "1", "2"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(mask(lines[0], "timer_overhead_median_ns"),
              R"({"event":"header","schema":"zkt.syn06-verifier-raw/2","batch":3,"warmups":1,)"
              R"("trials_per_fixture":2,"timer_overhead_median_ns":#})");
    for (int round = 0; round < 3; ++round) {
        const auto masked = [&](const std::string& line) { return mask(mask(line, "elapsed_ns"), "observation_token"); };
        EXPECT_EQ(masked(lines[1 + round]), trial_line("valid", round, round == 0, 3, "numerical_pass", valid_residuals));
        EXPECT_EQ(masked(lines[4 + round]),
                  trial_line("violating", round, round == 0, 3, "violation", violating_residuals));
    }
}

std::string token_of(const std::string& line) {
    std::smatch match;
    std::regex_search(line, match, std::regex("\"observation_token\":([0-9]+)"));
    return match[1];
}

TEST(ToolBenchmark, ObservationTokensRepeatAcrossRunsAndDifferBetweenLabels) {
    const auto first = lines_of(run_tool({"2", "1", "1"}).out);
    const auto second = lines_of(run_tool({"2", "1", "1"}).out);
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_FALSE(token_of(first[i]).empty());
        EXPECT_EQ(token_of(first[i]), token_of(second[i]));
    }
    EXPECT_NE(token_of(first[1]), token_of(first[3]));
}

TEST(ToolSelfTest, DetectsTheInjectedNanAndExitsZero) {
    const auto run = run_tool({"2", "1", "1", "--self-test-transient-nan"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u);
    std::string mismatch_residuals = valid_residuals;
    mismatch_residuals.replace(mismatch_residuals.find("1e-08"), 5, "null");
    EXPECT_EQ(lines[1], R"({"event":"call_failure","fixture":"valid","round":0,"iteration":0,)"
                        R"("reason":"literal oracle mismatch","residuals":)" +
                            mismatch_residuals + "}");
    std::string trial = trial_line("valid", 0, true, 2, "numerical_pass", valid_residuals);
    trial.replace(trial.find(R"("failures":0)"), 12, R"("failures":1)");
    EXPECT_EQ(mask(mask(lines[2], "elapsed_ns"), "observation_token"), trial);
}

TEST(ToolSelfTest, OtherCountsFailAfterTheHeader) {
    const auto run = run_tool({"1", "1", "1", "--self-test-transient-nan"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "self-test requires 2 1 1\n");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask(lines[0], "timer_overhead_median_ns"),
              R"({"event":"header","schema":"zkt.syn06-verifier-raw/2","batch":1,"warmups":1,)"
              R"("trials_per_fixture":1,"timer_overhead_median_ns":#})");
}

}  // namespace
