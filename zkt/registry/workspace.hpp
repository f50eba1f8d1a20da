#pragma once

// LP workspaces: the objects through which one linear program is run, each with
// an identity token, an attempt counter and the record of its last attempt.

#include <zkt/lp/linear_program.hpp>
#include <zkt/lp/outcome_claim.hpp>
#include <zkt/numeric/diagnostic.hpp>
#include <zkt/numeric/verification_options.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace zkt {

// Abstract base of every workspace. Workspaces are owned uniquely (an owning
// pointer or a direct member) and deleted through this base; they are never
// copied, moved or shared.
class ExclusiveWorkspace {
public:
    virtual ~ExclusiveWorkspace() = default;

    ExclusiveWorkspace(const ExclusiveWorkspace&) = delete;
    ExclusiveWorkspace& operator=(const ExclusiveWorkspace&) = delete;

protected:
    ExclusiveWorkspace() = default;
};

// Where workspace identity tokens come from.
struct WorkspaceIdentity {
    // An empty immutable record whose only property is its address. It is made
    // together with its reference count in one allocation and held as a shared
    // pointer to const.
    struct Token {};

    // A token distinct from every other live token. Throws only std::bad_alloc.
    static std::shared_ptr<const Token> make_token() { return std::make_shared<const Token>(); }
};

}  // namespace zkt

namespace zkt::registry {

// How a workspace's last attempt went.
enum class LPAttemptState : std::int32_t {
    running = 0,   // recorded, and run has been entered
    answered = 1,  // run returned an outcome claim
    rejected = 2,  // run returned diagnostics
    threw = 3,     // run ended with an exception
};

// The record of a workspace's last attempt. It keeps the program and the
// workspace's token alive until the next attempt or the workspace's end.
struct LPAttempt {
    LinearProgram program;
    std::shared_ptr<const WorkspaceIdentity::Token> token;
    std::uint64_t sequence = 0;  // 1 for the first attempt
    LPAttemptState state = LPAttemptState::running;
};

// Every run answers with one of the two: alternative 0 a claim (a stopped run
// answers a claim whose termination says so), alternative 1 a refusal.
using LPQueryResult = std::variant<lp::LPOutcomeClaim, DiagnosticList>;

}  // namespace zkt::registry

namespace zkt {

// The abstract LP workspace. A provider implements `run`; everyone else starts
// a run through `attempt`, which numbers it and records how it ended.
class LPWorkspace : public ExclusiveWorkspace {
public:
    using Token = WorkspaceIdentity::Token;

    ~LPWorkspace() override = default;

    // Runs `program` once under `options` and writes the answer into `result`.
    //  1. drops the previous attempt record;
    //  2. throws std::overflow_error("LP attempt sequence exhausted") when the
    //     count is already 2^64 - 1 (nothing else happens);
    //  3. counts the attempt and records {program, token, count, running};
    //  4. calls `run`; afterwards the record's state is `answered` (claim) or
    //     `rejected` (diagnostics), or `threw` when `run` threw, in which case
    //     the same exception continues.
    void attempt(registry::LPQueryResult& result, const LinearProgram& program,
                 const VerificationOptions& options);

    // Fresh at construction, never replaced.
    const std::shared_ptr<const Token>& token() const noexcept { return token_; }
    // The number of attempts begun on this workspace.
    std::uint64_t attempt_count() const noexcept { return attempt_count_; }
    // The last attempt, empty before the first one.
    const std::optional<registry::LPAttempt>& current_attempt() const noexcept { return current_attempt_; }

protected:
    LPWorkspace() : token_(WorkspaceIdentity::make_token()) {}

    // Implemented by each concrete workspace: answer `result` for `program`.
    // Diagnostics refuse the program; a claim answers it. A run that observes
    // the cancellation or deadline in `options` answers a claim with
    // termination 1 (cancelled) or 2 (deadline) instead of throwing.
    virtual void run(registry::LPQueryResult& result, const LinearProgram& program,
                     const VerificationOptions& options) = 0;

private:
    std::shared_ptr<const Token> token_;
    std::uint64_t attempt_count_ = 0;
    std::optional<registry::LPAttempt> current_attempt_;
};

}  // namespace zkt
