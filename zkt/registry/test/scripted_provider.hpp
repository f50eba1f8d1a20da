#pragma once

// Small scripted providers for driving workspaces and the query runner: every
// callback writes what happened into a shared event log, and what a workspace's
// run answers is a script the test chooses.

#include <zkt/lp/linear_program.hpp>
#include <zkt/lp/outcome_claim.hpp>
#include <zkt/lp/output_selection.hpp>
#include <zkt/registry/bound_workspace.hpp>
#include <zkt/registry/provider.hpp>
#include <zkt/registry/workspace.hpp>
#include <zkt/numeric/verification_options.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::registry::testing {

using EventLog = std::vector<std::string>;

// min 0 subject to x = 1, x >= 0.
inline LinearProgram make_program(std::string problem_id = "problem-a", std::string program_id = "program-a") {
    lp::LinearProgramDeclaration declaration;
    declaration.problem_id = std::move(problem_id);
    declaration.program_id = std::move(program_id);
    declaration.objective = {0.0};
    declaration.matrix = numeric::CsrMatrixDeclaration{1, 1, {0, 1}, {0}, {1.0}};
    declaration.variable_bounds = {Interval{0.0, std::nullopt}};
    declaration.row_bounds = {Interval{1.0, 1.0}};
    auto created = LinearProgram::create(declaration);
    if (created.index() != 0) throw std::runtime_error("test program rejected");
    return std::get<0>(std::move(created));
}

inline lp::LPOutcomeClaim solved_claim(const LinearProgram& program) {
    lp::LPOutcomeClaim claim;
    claim.termination = lp::LPTermination::completed;
    claim.subject = lp::LPSubject{program.problem_id(), program.program_id()};
    claim.outcome = lp::LPOutcome::solved;
    claim.support = NumericalSupport{0.0, 0.0, 0.0, "scripted"};
    claim.primal = std::vector<double>{1.0};
    claim.note = "scripted answer";
    return claim;
}

// A distinct exception type, so a test can tell its own throw from any other.
struct ScriptedFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using RunScript = std::function<void(LPQueryResult&, const LinearProgram&, const VerificationOptions&)>;

// A provider workspace whose run follows a script and logs into `events`.
class ScriptedWorkspace final : public LPWorkspace {
public:
    ScriptedWorkspace(std::shared_ptr<EventLog> events, RunScript script)
        : events_(std::move(events)), script_(std::move(script)) {}
    ~ScriptedWorkspace() override {
        events_->push_back("~workspace");
        if (on_destroy) on_destroy();
    }

    std::function<void()> on_destroy;

    // What the last run was given, for checks that the caller passes things on.
    const VerificationOptions* seen_options = nullptr;
    const LinearProgram* seen_program = nullptr;
    std::optional<LPAttemptState> state_during_run;

protected:
    void run(LPQueryResult& result, const LinearProgram& program,
             const VerificationOptions& options) override {
        events_->push_back("run");
        seen_options = &options;
        seen_program = &program;
        if (current_attempt()) state_during_run = current_attempt()->state;
        script_(result, program, options);
    }

private:
    std::shared_ptr<EventLog> events_;
    RunScript script_;
};

class ScriptedBasis final : public BasisDiagnostics {
public:
    explicit ScriptedBasis(std::shared_ptr<EventLog> events) : events_(std::move(events)) {}
    ~ScriptedBasis() override {
        events_->push_back("~basis");
        if (on_destroy) on_destroy();
    }

    std::function<void()> on_destroy;

private:
    std::shared_ptr<EventLog> events_;
};

// Scripts for a workspace's run.
inline RunScript answers_solved() {
    return [](LPQueryResult& result, const LinearProgram& program, const VerificationOptions&) {
        result = solved_claim(program);
    };
}

inline RunScript answers_claim(lp::LPOutcomeClaim claim) {
    return [claim = std::move(claim)](LPQueryResult& result, const LinearProgram&,
                                      const VerificationOptions&) { result = claim; };
}

inline RunScript stops_with(lp::LPTermination termination) {
    return [termination](LPQueryResult& result, const LinearProgram& program,
                         const VerificationOptions&) {
        lp::LPOutcomeClaim claim = solved_claim(program);
        claim.termination = termination;
        claim.outcome = lp::LPOutcome::undetermined;
        claim.primal.reset();
        claim.note = "scripted stop";
        result = std::move(claim);
    };
}

inline RunScript refuses(DiagnosticList diagnostics) {
    return [diagnostics = std::move(diagnostics)](LPQueryResult& result, const LinearProgram&,
                                                  const VerificationOptions&) { result = diagnostics; };
}

inline RunScript throws_failure() {
    return [](LPQueryResult&, const LinearProgram&, const VerificationOptions&) {
        throw ScriptedFailure("scripted provider failure");
    };
}

inline lp::OutputRequest plain_request() {
    lp::OutputRequest request;
    request.scalar = 0;
    request.output = lp::OutputDescriptor{"dense-primal", Assurance::numerical, std::nullopt, std::nullopt, std::nullopt};
    request.basis_diagnostics = false;
    return request;
}

inline ProviderIdentity scripted_identity() {
    return ProviderIdentity{"scripted", "simplex", "1.0", ProviderIdentityExtra{"build", "test"}};
}

// A provider put together from scripts. Every callback logs into `events`; the
// made workspaces are remembered (not owned) so tests can look at them while
// they live.
struct ScriptedProvider {
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    // Answers the capability callback; by default it selects the request's output.
    std::function<lp::CapabilityAnswer(const LinearProgram&, const lp::OutputRequest&)> select =
        [](const LinearProgram&, const lp::OutputRequest& request) { return lp::CapabilityAnswer{request.output}; };
    RunScript script = answers_solved();
    bool with_capability = true;
    bool with_basis_factory = false;
    lp::OutputRequest request = plain_request();
    ProviderIdentity identity = scripted_identity();

    int capability_calls = 0;
    int factory_calls = 0;
    int basis_calls = 0;
    std::vector<std::shared_ptr<const WorkspaceIdentity::Token>> workspace_tokens;
    std::function<void(ScriptedWorkspace&)> on_workspace_made;

    // The provider refers back to this object, which must outlive it.
    std::shared_ptr<const AdmittedLPProvider> admit() {
        auto provider = std::make_shared<AdmittedLPProvider>();
        provider->key = "scripted-key";
        provider->method = "simplex";
        if (with_capability) {
            provider->capability = [this](const LinearProgram& program, const lp::OutputRequest& wanted) {
                ++capability_calls;
                events->push_back("capability");
                return select(program, wanted);
            };
        }
        provider->factory = [this](const LinearProgram&) -> std::unique_ptr<LPWorkspace> {
            ++factory_calls;
            events->push_back("factory");
            auto workspace = std::make_unique<ScriptedWorkspace>(events, script);
            workspace_tokens.push_back(workspace->token());
            if (on_workspace_made) on_workspace_made(*workspace);
            return workspace;
        };
        if (with_basis_factory) {
            provider->basis_factory = [this](const LinearProgram&, LPWorkspace&) -> std::unique_ptr<BasisDiagnostics> {
                ++basis_calls;
                events->push_back("basis");
                return std::make_unique<ScriptedBasis>(events);
            };
        }
        provider->request = request;
        provider->identity = identity;
        return provider;
    }
};

}  // namespace zkt::registry::testing
