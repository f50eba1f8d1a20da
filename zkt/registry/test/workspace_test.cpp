#include "scripted_provider.hpp"

#include <zkt/registry/workspace.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace zkt::registry::testing {
namespace {

class WorkspaceTest : public ::testing::Test {
protected:
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    LinearProgram program = make_program();
    VerificationOptions options;
};

static_assert(!std::is_copy_constructible_v<ScriptedWorkspace>);
static_assert(std::has_virtual_destructor_v<ExclusiveWorkspace>);

TEST_F(WorkspaceTest, NewWorkspaceHasNoAttemptAndAFirstAnswerIsSequenceOne) {
    ScriptedWorkspace workspace(events, answers_solved());
    ASSERT_NE(workspace.token(), nullptr);
    EXPECT_EQ(workspace.attempt_count(), 0U);
    EXPECT_FALSE(workspace.current_attempt().has_value());

    LPQueryResult result;
    workspace.attempt(result, program, options);

    EXPECT_EQ(workspace.attempt_count(), 1U);
    ASSERT_TRUE(workspace.current_attempt().has_value());
    const LPAttempt& record = *workspace.current_attempt();
    EXPECT_EQ(record.sequence, 1U);
    EXPECT_EQ(record.state, LPAttemptState::answered);
    EXPECT_EQ(record.token, workspace.token());
    EXPECT_EQ(record.program.storage(), program.storage());
    EXPECT_EQ(workspace.state_during_run, LPAttemptState::running);
    ASSERT_EQ(result.index(), 0U);
    EXPECT_EQ(std::get<0>(result), solved_claim(program));
    // The run sees exactly what attempt was given.
    EXPECT_EQ(workspace.seen_options, &options);
    EXPECT_EQ(workspace.seen_program, &program);
}

TEST_F(WorkspaceTest, DiagnosticsLeaveTheAttemptRejected) {
    ScriptedWorkspace workspace(events, refuses(DiagnosticList{DiagnosticCode::unsupported, "lp", "no"}));
    LPQueryResult result;
    workspace.attempt(result, program, options);
    ASSERT_TRUE(workspace.current_attempt().has_value());
    EXPECT_EQ(workspace.current_attempt()->state, LPAttemptState::rejected);
    ASSERT_EQ(result.index(), 1U);
    EXPECT_EQ(std::get<1>(result), (DiagnosticList{DiagnosticCode::unsupported, "lp", "no"}));
}

TEST_F(WorkspaceTest, AThrowingRunLeavesStateThrewAndRethrowsTheSameException) {
    ScriptedWorkspace workspace(events, throws_failure());
    LPQueryResult result;
    try {
        workspace.attempt(result, program, options);
        FAIL() << "attempt did not rethrow";
    } catch (const ScriptedFailure& failure) {
        EXPECT_STREQ(failure.what(), "scripted provider failure");
    }
    EXPECT_EQ(workspace.attempt_count(), 1U);
    ASSERT_TRUE(workspace.current_attempt().has_value());
    EXPECT_EQ(workspace.current_attempt()->state, LPAttemptState::threw);
    EXPECT_EQ(workspace.current_attempt()->sequence, 1U);
}

TEST_F(WorkspaceTest, ASecondAttemptReplacesTheRecordAndReleasesTheFirstProgram) {
    ScriptedWorkspace workspace(events, answers_solved());
    std::weak_ptr<const LinearProgram::Storage> first_storage;
    {
        LinearProgram first = make_program("problem-a", "first");
        first_storage = first.storage();
        LPQueryResult result;
        workspace.attempt(result, first, options);
    }
    // The record alone keeps the first program alive.
    EXPECT_FALSE(first_storage.expired());
    EXPECT_EQ(workspace.current_attempt()->program.program_id(), "first");

    LPQueryResult result;
    workspace.attempt(result, program, options);
    EXPECT_TRUE(first_storage.expired());
    EXPECT_EQ(workspace.attempt_count(), 2U);
    EXPECT_EQ(workspace.current_attempt()->sequence, 2U);
    EXPECT_EQ(workspace.current_attempt()->program.program_id(), "program-a");
    EXPECT_EQ(workspace.current_attempt()->state, LPAttemptState::answered);
}

TEST_F(WorkspaceTest, AnAttemptAfterAThrowStartsAFreshRunningRecord) {
    bool fail = true;
    ScriptedWorkspace workspace(events, [&](LPQueryResult& result, const LinearProgram& p,
                                            const VerificationOptions&) {
        if (fail) throw ScriptedFailure("first");
        result = solved_claim(p);
    });
    LPQueryResult result;
    EXPECT_THROW(workspace.attempt(result, program, options), ScriptedFailure);
    fail = false;
    workspace.attempt(result, program, options);
    EXPECT_EQ(workspace.state_during_run, LPAttemptState::running);
    EXPECT_EQ(workspace.current_attempt()->sequence, 2U);
    EXPECT_EQ(workspace.current_attempt()->state, LPAttemptState::answered);
}

TEST_F(WorkspaceTest, ARunThatStartsAnotherAttemptLeavesTheInnerRecord) {
    LPWorkspace* self = nullptr;
    bool nested = false;
    ScriptedWorkspace workspace(events, [&](LPQueryResult& result, const LinearProgram& p,
                                            const VerificationOptions& o) {
        if (!nested) {
            nested = true;
            self->attempt(result, p, o);  // drops the outer record while it runs
            result = solved_claim(p);     // the outer run answers; the inner one refused
            return;
        }
        result = DiagnosticList{DiagnosticCode::unsupported, "lp", "inner"};
    });
    self = &workspace;
    LPQueryResult result;
    workspace.attempt(result, program, options);
    EXPECT_EQ(workspace.attempt_count(), 2U);
    ASSERT_TRUE(workspace.current_attempt().has_value());
    EXPECT_EQ(workspace.current_attempt()->sequence, 2U);
    EXPECT_EQ(workspace.current_attempt()->state, LPAttemptState::rejected);
}

TEST_F(WorkspaceTest, TokensAreDistinctPerWorkspaceAndOutliveItThroughCopies) {
    auto first = std::make_unique<ScriptedWorkspace>(events, answers_solved());
    ScriptedWorkspace second(events, answers_solved());
    EXPECT_NE(first->token(), second.token());

    LPQueryResult result;
    first->attempt(result, program, options);
    second.attempt(result, program, options);
    EXPECT_EQ(first->current_attempt()->token, first->token());
    EXPECT_EQ(second.current_attempt()->token, second.token());

    const std::shared_ptr<const WorkspaceIdentity::Token> kept = first->token();
    const std::weak_ptr<const WorkspaceIdentity::Token> watched = kept;
    std::unique_ptr<ExclusiveWorkspace> owner = std::move(first);
    owner.reset();  // deleted through the base
    EXPECT_EQ(events->back(), "~workspace");
    EXPECT_FALSE(watched.expired());
    EXPECT_NE(kept, second.token());
}

}  // namespace
}  // namespace zkt::registry::testing
