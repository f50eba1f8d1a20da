/*
 * Tests how `bind_workspace` assembles a provider workspace and takes it apart again. The
 * factories and the scripted objects append to one shared `EventLog`, so a test can compare the
 * order of creation and destruction with a literal list. Counters in the fixture show whether a
 * factory was reached at all. The later tests follow ownership of the program and the single
 * attempt made by `run`.
 */
#include "scripted_provider.hpp"

#include <zkt/registry/bound_workspace.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zkt::registry::testing {
namespace {

// The factories built here capture `this`, so they may be used only while the fixture lives. They
// hold `events` through the fixture, while the objects they make receive the shared pointer
// itself.
class BindWorkspaceTest : public ::testing::Test {
protected:
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<const LinearProgram> program = std::make_shared<const LinearProgram>(make_program());
    int factory_calls = 0;
    int basis_calls = 0;

    // Each call copies `script` into the returned factory, and each workspace made gets a copy in
    // turn, so one factory can serve several bindings.
    WorkspaceFactory factory(RunScript script = answers_solved()) {
        return [this, script](const LinearProgram& given) -> std::unique_ptr<LPWorkspace> {
            ++factory_calls;
            events->push_back("factory");
            // Addresses are compared, not contents: binding has to hand over the very program it
            // was given, not a copy of it.
            EXPECT_EQ(&given, program.get());
            return std::make_unique<ScriptedWorkspace>(events, script);
        };
    }

    BasisDiagnosticsFactory basis_factory() {
        return [this](const LinearProgram& given, LPWorkspace&) -> std::unique_ptr<BasisDiagnostics> {
            ++basis_calls;
            events->push_back("basis");
            EXPECT_EQ(&given, program.get());
            return std::make_unique<ScriptedBasis>(events);
        };
    }

    BasisDiagnosticsFactory null_basis_factory() {
        return [this](const LinearProgram&, LPWorkspace&) -> std::unique_ptr<BasisDiagnostics> {
            // Counted and logged before returning null, so a test can tell a factory that answered
            // null from one that was never called.
            ++basis_calls;
            events->push_back("basis");
            return nullptr;
        };
    }
};

TEST_F(BindWorkspaceTest, WithoutBasisDiagnosticsTheBasisFactoryIsNeverCalled) {
    // Both an empty and a usable basis factory are tried. The empty one must not throw when no
    // basis diagnostics are asked for, and the usable one must be left alone.
    for (const bool empty_basis_factory : {true, false}) {
        const BasisDiagnosticsFactory basis = empty_basis_factory ? BasisDiagnosticsFactory{} : basis_factory();
        auto bound = bind_workspace(program, factory(), basis, false);
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(bound->basis_diagnostics(), nullptr);
        EXPECT_EQ(bound->program(), program);
        EXPECT_EQ(bound->workspace().attempt_count(), 0U);
    }
    // One workspace for each of the two passes.
    EXPECT_EQ(factory_calls, 2);
    EXPECT_EQ(basis_calls, 0);
}

TEST_F(BindWorkspaceTest, WithBasisDiagnosticsTheBasisFactoryGetsTheNewWorkspace) {
    const LPWorkspace* made = nullptr;
    // Replaces the fixture's basis factory because this test needs the address of the workspace
    // that binding passes in.
    BasisDiagnosticsFactory basis = [&](const LinearProgram&, LPWorkspace& workspace) -> std::unique_ptr<BasisDiagnostics> {
        made = &workspace;
        events->push_back("basis");
        return std::make_unique<ScriptedBasis>(events);
    };
    auto bound = bind_workspace(program, factory(), basis, true);
    EXPECT_NE(bound->basis_diagnostics(), nullptr);
    // The basis object is built against the same workspace that the bound object later exposes,
    // not a second one.
    EXPECT_EQ(made, &bound->workspace());
    EXPECT_EQ(*events, (EventLog{"factory", "basis"}));
}

// Each case: what binding was given, what it throws, and what had happened
// (including destruction) by the time the exception was caught.
TEST_F(BindWorkspaceTest, ContractViolationsThrowAfterDestroyingWhatWasMade) {
    struct Case {
        const char* name;
        std::function<void()> bind;
        // std::bad_function_call does not derive from std::logic_error, so the two handlers below
        // stay apart, and the text is compared only for the latter.
        std::string expected_what;  // empty for std::bad_function_call
        EventLog expected_events;
    };
    const WorkspaceFactory null_factory = [this](const LinearProgram&) -> std::unique_ptr<LPWorkspace> {
        events->push_back("factory");
        return nullptr;
    };
    // The events trace how far each binding got. With a null basis object, for instance, the
    // workspace was made, the basis factory ran, and the workspace was destroyed; there is no
    // "~basis" because no basis object ever existed.
    const Case cases[] = {
        {"empty factory", [&] { bind_workspace(program, WorkspaceFactory{}, basis_factory(), true); }, "", {}},
        {"null workspace",
         [&] { bind_workspace(program, null_factory, basis_factory(), true); },
         "registered factory returned a null workspace",
         {"factory"}},
        {"empty basis factory",
         [&] { bind_workspace(program, factory(), BasisDiagnosticsFactory{}, true); },
         "",
         {"factory", "~workspace"}},
        {"null basis diagnostics",
         [&] { bind_workspace(program, factory(), null_basis_factory(), true); },
         "basis factory returned null",
         {"factory", "basis", "~workspace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all the cases, so entries from the one before must go first.
        events->clear();
        try {
            c.bind();
            ADD_FAILURE() << "binding did not throw";
        } catch (const std::bad_function_call&) {
            // Also fails a case that expected a message but met an empty callback instead.
            EXPECT_TRUE(c.expected_what.empty());
        } catch (const std::logic_error& error) {
            EXPECT_EQ(error.what(), c.expected_what);
        }
        EXPECT_EQ(*events, c.expected_events);
    }
    // The program is shared, never consumed: only the fixture holds it now.
    EXPECT_EQ(program.use_count(), 1);
}

TEST_F(BindWorkspaceTest, ANullProgramIsRefusedBeforeAnythingIsCalled) {
    // The pass with an empty factory fixes the order of the checks: if the factory were tested
    // first, std::bad_function_call would escape the handler below.
    for (const bool empty_factory : {false, true}) {
        try {
            bind_workspace(nullptr, empty_factory ? WorkspaceFactory{} : factory(), basis_factory(), true);
            ADD_FAILURE() << "binding did not throw";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "bind_workspace requires a program");
        }
    }
    EXPECT_EQ(factory_calls, 0);
    EXPECT_EQ(basis_calls, 0);
}

TEST_F(BindWorkspaceTest, ANullWorkspaceNeverReachesTheBasisFactory) {
    const WorkspaceFactory null_factory = [](const LinearProgram&) -> std::unique_ptr<LPWorkspace> { return nullptr; };
    // The program and basis factory are both usable here, so the null workspace is the one thing
    // that can cause the exception.
    EXPECT_THROW(bind_workspace(program, null_factory, basis_factory(), true), std::logic_error);
    EXPECT_EQ(basis_calls, 0);
}

TEST_F(BindWorkspaceTest, DestructionGoesBasisThenWorkspaceThenProgram) {
    // A weak pointer sees when the program is released without keeping it alive itself.
    const std::weak_ptr<const LinearProgram> watched = program;
    const auto note_program = [this, watched] {
        events->push_back(watched.expired() ? "program released" : "program held");
    };
    // Neither watching factory logs its own call, so the list checked below holds destruction
    // events alone.
    const WorkspaceFactory watching_factory = [&](const LinearProgram&) -> std::unique_ptr<LPWorkspace> {
        auto workspace = std::make_unique<ScriptedWorkspace>(events, answers_solved());
        workspace->on_destroy = note_program;
        return workspace;
    };
    const BasisDiagnosticsFactory watching_basis = [&](const LinearProgram&,
                                                       LPWorkspace&) -> std::unique_ptr<BasisDiagnostics> {
        auto basis = std::make_unique<ScriptedBasis>(events);
        basis->on_destroy = note_program;
        return basis;
    };

    // Moving gives up the fixture's reference. If it stayed, the program would outlive the bound
    // workspace and the final check could not succeed.
    auto bound = bind_workspace(std::move(program), watching_factory, watching_basis, true);
    EXPECT_EQ(watched.use_count(), 1);  // the bound workspace is the only holder
    bound.reset();
    // Each destructor logs its name and then runs the hook. Both hooks still find the program
    // held, so it is released only after the workspace has gone.
    EXPECT_EQ(*events, (EventLog{"~basis", "program held", "~workspace", "program held"}));
    EXPECT_TRUE(watched.expired());
}

TEST_F(BindWorkspaceTest, RunMakesOneAttemptWithTheBoundProgramAndTheSameOptions) {
    auto bound = bind_workspace(program, factory(), basis_factory(), false);
    const VerificationOptions options;
    LPQueryResult result;
    bound->run(result, options);

    // The cast is valid because the fixture's factory makes nothing but `ScriptedWorkspace`
    // objects.
    auto& workspace = static_cast<ScriptedWorkspace&>(bound->workspace());
    EXPECT_EQ(workspace.attempt_count(), 1U);
    EXPECT_EQ(workspace.seen_program, program.get());
    // The same address means the options were passed by reference all the way, so a cancellation
    // or deadline changed during the run would still be seen.
    EXPECT_EQ(workspace.seen_options, &options);
    ASSERT_TRUE(workspace.current_attempt().has_value());
    EXPECT_EQ(workspace.current_attempt()->state, LPAttemptState::answered);
    EXPECT_EQ(workspace.current_attempt()->token, workspace.token());
    ASSERT_EQ(result.index(), 0U);
    EXPECT_EQ(std::get<0>(result).outcome, lp::LPOutcome::solved);
}

}  // namespace
}  // namespace zkt::registry::testing
