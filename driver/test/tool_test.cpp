// Runs the built tool as a user would and checks exit codes, standard error and
// the records it writes.
#include "child_process.hpp"
#include "expected_records.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace zkt::driver::test {
namespace {

// ZKT_TOOL_PATH must be defined when this is compiled. The child gets the default options, with
// its output captured, unless a test asks otherwise.
ChildRun run_tool(const std::vector<std::string>& arguments, const ChildOptions& options = {}) {
    return run_child(ZKT_TOOL_PATH, arguments, options);
}

const std::string usage = "usage: zkt_syn06_verifier_report BATCH WARMUPS TRIALS [--self-test-transient-nan]\n";

TEST(ToolArguments, EachFaultEndsWithItsMessageAndNothingOnStandardOutput) {
    // 25 digits overflow 64 bits, whose largest value has 20, so this passes as decimal text but
    // fails in conversion, with a message of its own.
    const std::string too_big(25, '9');
    // The number of arguments and the flag's full spelling are checked before the counts. Counts
    // are then judged left to right, each one completely before the next: in {"0", "a", too_big}
    // the range fault of the first is reported, not the later two.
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
        // Empty output shows that arguments are refused before the header is written.
        EXPECT_EQ(run.out, "");
    }
}

TEST(ToolBenchmark, WritesTheHeaderThenBothLabelsAndExitsZero) {
    const auto run = run_tool({"3", "1", "2"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    // One header, then one warmup and two trials for each of two labels: 1 + 2 * 3 = 7.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(mask_timings(lines[0]), header_line(3, 1, 2));
    // Rounds are numbered through warmups and trials together, so round 0 is the warmup. The token
    // is the same in each round because the call index it mixes in starts again at 0 with every
    // batch.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(mask_timings(lines[1 + round]), clean_trial_line("valid", round, round == 0, 3, valid_token_batch3));
        EXPECT_EQ(mask_timings(lines[4 + round]),
                  clean_trial_line("violating", round, round == 0, 3, violating_token_batch3));
    }
}

// The observation token of a batch of one is the hash of its single result, so batch 1 pins
// the hash of each label's first call; batch 2 pins the per-call term as well.
TEST(ToolBenchmark, ObservationTokensAreTheWorkedValues) {
    // Without the per-call term the two equal hashes of batch 2 would cancel to zero under XOR.
    // Call 0 adds nothing, which is why batch 1 gives the bare hash.
    const struct {
        std::string batch;
        std::uint64_t valid;
        std::uint64_t violating;
    } cases[] = {{"1", valid_hash, violating_hash}, {"2", valid_token_batch2, violating_token_batch2}};
    for (const auto& c : cases) {
        const auto run = run_tool({c.batch, "1", "1"});
        EXPECT_EQ(run.exit_code, 0);
        const auto lines = lines_of(run.out);
        // The header, then a warmup and a trial for each label: 1 + 2 * 2 = 5.
        ASSERT_EQ(lines.size(), 5u);
        const int batch = std::stoi(c.batch);
        EXPECT_EQ(mask_timings(lines[1]), clean_trial_line("valid", 0, true, batch, c.valid));
        EXPECT_EQ(mask_timings(lines[2]), clean_trial_line("valid", 1, false, batch, c.valid));
        EXPECT_EQ(mask_timings(lines[3]), clean_trial_line("violating", 0, true, batch, c.violating));
        EXPECT_EQ(mask_timings(lines[4]), clean_trial_line("violating", 1, false, batch, c.violating));
    }
}

TEST(ToolSelfTest, DetectsTheInjectedNanAndExitsZero) {
    const auto run = run_tool({"2", "1", "1", "--self-test-transient-nan"});
    // Success is turned round here: noticing the injected fault gives 0, and missing it would give
    // 3.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    // Header, call failure and the record of round 0. The failed warmup ends the run, so neither
    // round 1 nor the violating label appears.
    ASSERT_EQ(lines.size(), 3u);
    std::string mismatch_residuals = valid_residuals;
    // The first "1e-08" is the tolerance of the initial[0] row, the value the self-test replaces
    // with a NaN, and a NaN is written as null.
    mismatch_residuals.replace(mismatch_residuals.find("1e-08"), 5, "null");
    EXPECT_EQ(lines[1], R"({"event":"call_failure","fixture":"valid","round":0,"iteration":0,)"
                        R"("reason":"literal oracle mismatch","residuals":)" +
                            mismatch_residuals + "}");
    // Both calls are attempted and checked, and only call 0 fails. The residuals are clean again
    // because the record shows the last result, that of call 1, while the token still carries the
    // NaN of call 0.
    EXPECT_EQ(mask_timings(lines[2]), trial_line({"valid", 0, true, 2, 2, 2, 1, "#", passing_statuses("numerical_pass"),
                                                  "1", 10, valid_residuals, std::to_string(self_test_token)}));
}

TEST(ToolSelfTest, OtherCountsFailAfterTheHeader) {
    const auto run = run_tool({"1", "1", "1", "--self-test-transient-nan"});
    EXPECT_EQ(run.exit_code, 1);
    // The counts are well formed, so they pass the argument checks. The self-test's own demand is
    // tested only once the header is out, which is why one line remains.
    EXPECT_EQ(run.err, "self-test requires 2 1 1\n");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_timings(lines[0]), header_line(1, 1, 1));
}

// Standard output that cannot be written is a failure, not a silent success. Counts of ten
// million trials would keep the tool busy for minutes if it ran on past the first failed flush.
TEST(ToolOutput, AFailedWriteEndsTheRunWithExitOne) {
    const struct {
        const char* what;
        ChildOutput out;
    } cases[] = {{"closed", ChildOutput::closed},
                 {"full device", ChildOutput::full_device},
                 {"pipe without reader, SIGPIPE ignored", ChildOutput::abandoned_pipe}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With SIGPIPE ignored, writing to the abandoned pipe returns an error the tool can
        // report. The timeout stays at its default of 20 seconds, so a tool that ran on would be
        // ended by SIGALRM and fail the exited check.
        const auto run = run_tool({"1", "1", "10000000"}, {c.out, /*ignore_sigpipe=*/true, {}});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "standard output write failed\n");
    }
}

TEST(ToolOutput, APipeWithoutReaderEndsTheRunBySigpipeByDefault) {
    const auto run = run_tool({"1", "1", "10000000"}, {ChildOutput::abandoned_pipe, /*ignore_sigpipe=*/false, {}});
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.signal, SIGPIPE);
    // The signal ends the process inside the write, before it can report the failure.
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace zkt::driver::test
