// The CLP workspace: loads the program into a ClpSimplex, runs the dual simplex
// under the caller's cancellation and deadline, and answers what CLP concluded.

#include <zkt/clp/clp_provider.hpp>

#include <zkt/clp/clp_limits.hpp>

#include <coin/ClpEventHandler.hpp>
#include <coin/ClpSimplex.hpp>
#include <coin/CoinError.hpp>
#include <coin/CoinFinite.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::clp {

namespace {

using verification::VerificationOptions;

enum class Observed { nothing, cancellation, deadline };

// Asks CLP to stop at the end of a simplex iteration once the cancellation or the
// deadline is observed, and says which one. CLP keeps its own clone of the
// handler; the clones share `observed`.
class StopHandler final : public ClpEventHandler {
public:
    StopHandler(const VerificationOptions& options, Observed& observed) noexcept
        : options_(&options), observed_(&observed) {}

    int event(Event which) override {
        if (which != endOfIteration) return -1;
        if (verification::cancellation_requested(*options_)) {
            *observed_ = Observed::cancellation;
            return 0;
        }
        if (verification::deadline_reached(*options_)) {
            *observed_ = Observed::deadline;
            return 0;
        }
        return -1;
    }

    ClpEventHandler* clone() const override { return new StopHandler(*this); }

private:
    const VerificationOptions* options_;
    Observed* observed_;
};

double lower_end(const Interval& interval) noexcept { return interval.lower ? *interval.lower : -COIN_DBL_MAX; }
double upper_end(const Interval& interval) noexcept { return interval.upper ? *interval.upper : COIN_DBL_MAX; }

// The program's CSR matrix in the column-major form ClpSimplex loads.
struct ColumnMajor {
    std::vector<CoinBigIndex> start;
    std::vector<int> index;
    std::vector<double> value;
};

// Sizes were checked by fits_clp, so every index and count fits CLP's types.
ColumnMajor to_columns(const numeric::CsrView& csr) {
    const std::size_t n = static_cast<std::size_t>(csr.cols);
    const std::size_t count = csr.values.size();
    ColumnMajor columns;
    columns.start.assign(n + 1, 0);
    columns.index.resize(count);
    columns.value.resize(count);
    for (const std::uint64_t j : csr.indices) ++columns.start[static_cast<std::size_t>(j) + 1];
    for (std::size_t j = 0; j < n; ++j) columns.start[j + 1] += columns.start[j];
    std::vector<CoinBigIndex> next(columns.start.begin(), columns.start.end() - 1);
    for (std::uint64_t i = 0; i < csr.rows; ++i) {
        for (std::uint64_t k = csr.offsets[i]; k < csr.offsets[i + 1]; ++k) {
            const auto position = static_cast<std::size_t>(next[static_cast<std::size_t>(csr.indices[k])]++);
            columns.index[position] = static_cast<int>(i);
            columns.value[position] = csr.values[k];
        }
    }
    return columns;
}

void load(ClpSimplex& model, const LinearProgram& program) {
    const numeric::MatrixView view = program.matrix().view();
    const auto& csr = std::get<numeric::CsrView>(view);
    const ColumnMajor columns = to_columns(csr);

    std::vector<double> column_lower;
    std::vector<double> column_upper;
    column_lower.reserve(program.variable_bounds().size());
    column_upper.reserve(program.variable_bounds().size());
    for (const Interval& bound : program.variable_bounds()) {
        column_lower.push_back(lower_end(bound));
        column_upper.push_back(upper_end(bound));
    }
    std::vector<double> row_lower;
    std::vector<double> row_upper;
    row_lower.reserve(program.row_bounds().size());
    row_upper.reserve(program.row_bounds().size());
    for (const Interval& bound : program.row_bounds()) {
        row_lower.push_back(lower_end(bound));
        row_upper.push_back(upper_end(bound));
    }

    model.loadProblem(static_cast<int>(csr.cols), static_cast<int>(csr.rows), columns.start.data(),
                      columns.index.data(), columns.value.data(), column_lower.data(), column_upper.data(),
                      program.objective().values().data(), row_lower.data(), row_upper.data());
    // CLP reports c.x - offset as its objective value.
    model.setObjectiveOffset(-program.offset());
}

void append_number(std::string& text, double value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, written.ptr);
}

void append_number(std::string& text, int value) {
    char buffer[16];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, written.ptr);
}

std::string annotation(std::string_view name, auto value) {
    std::string text("clp ");
    text.append(name);
    text.push_back(' ');
    append_number(text, value);
    return text;
}

std::string method_label() {
    std::string label("CLP ");
    label.append(clp_version());
    label.push_back(' ');
    label.append(method_name);
    return label;
}

lp::LPOutcomeClaim claim_for(const LinearProgram& program, lp::LPTermination termination, lp::LPOutcome outcome,
                             std::string_view conclusion) {
    lp::LPOutcomeClaim claim;
    claim.termination = termination;
    claim.subject = lp::LPSubject{program.problem_id(), program.program_id()};
    claim.outcome = outcome;
    claim.support = UnestablishedSupport{};
    claim.note = method_label();
    claim.note.append(": ");
    claim.note.append(conclusion);
    return claim;
}

// The solver's three measures as magnitudes (a measure must be >= 0), or no
// support when CLP left one of them nonfinite.
LPSupport measures_of(const ClpSimplex& model) {
    const double primal = std::fabs(model.sumPrimalInfeasibilities());
    const double dual = std::fabs(model.sumDualInfeasibilities());
    const double objective = std::fabs(model.objectiveValue());
    if (!std::isfinite(primal) || !std::isfinite(dual) || !std::isfinite(objective)) return UnestablishedSupport{};
    return NumericalSupport{primal, dual, objective, method_label()};
}

void annotate(lp::LPOutcomeClaim& claim, const ClpSimplex& model) {
    claim.annotations.reserve(4);
    claim.annotations.push_back(annotation("status", model.status()));
    claim.annotations.push_back(annotation("secondary status", model.secondaryStatus()));
    claim.annotations.push_back(annotation("iterations", model.numberIterations()));
    claim.annotations.push_back(annotation("objective value", model.objectiveValue()));
}

// The primal, when CLP gave one of finite entries.
bool take_primal(lp::LPOutcomeClaim& claim, const ClpSimplex& model, std::uint64_t n) {
    const double* solution = model.primalColumnSolution();
    std::vector<double> primal;
    primal.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t j = 0; j < n; ++j) {
        if (solution == nullptr || !std::isfinite(solution[j])) return false;
        primal.push_back(solution[j]);
    }
    claim.primal = std::move(primal);
    return true;
}

lp::LPOutcomeClaim conclude(const ClpSimplex& model, const LinearProgram& program, Observed observed) {
    using lp::LPOutcome;
    using lp::LPTermination;
    lp::LPOutcomeClaim claim = [&] {
        switch (model.status()) {
            case 0: {
                auto solved = claim_for(program, LPTermination::completed, LPOutcome::solved, "optimal");
                if (!take_primal(solved, model, program.variable_count())) {
                    solved = claim_for(program, LPTermination::completed, LPOutcome::undetermined,
                                       "optimal, but the primal solution is not finite");
                }
                solved.support = measures_of(model);
                return solved;
            }
            case 1: {
                auto infeasible = claim_for(program, LPTermination::completed, LPOutcome::infeasible,
                                            "primal infeasible");
                infeasible.support = measures_of(model);
                return infeasible;
            }
            case 2: {
                auto unbounded = claim_for(program, LPTermination::completed, LPOutcome::unbounded,
                                           "dual infeasible, the objective is unbounded below");
                unbounded.support = measures_of(model);
                return unbounded;
            }
            case 3:
                return claim_for(program, LPTermination::stopped, LPOutcome::undetermined,
                                 "stopped at its own iteration or time limit");
            case 5:
                if (observed == Observed::cancellation) {
                    return claim_for(program, LPTermination::cancelled, LPOutcome::undetermined,
                                     "cancellation observed during the solve");
                }
                if (observed == Observed::deadline) {
                    return claim_for(program, LPTermination::deadline, LPOutcome::undetermined,
                                     "deadline observed during the solve");
                }
                return claim_for(program, LPTermination::stopped, LPOutcome::undetermined,
                                 "stopped by an event");
            default: {
                auto unknown = claim_for(program, LPTermination::completed, LPOutcome::undetermined,
                                         "no conclusion");
                unknown.support = measures_of(model);
                return unknown;
            }
        }
    }();
    annotate(claim, model);
    return claim;
}

std::string failure_message(const CoinError& error) {
    std::string message("clp failed in ");
    message.append(error.className());
    message.append("::");
    message.append(error.methodName());
    message.append(": ");
    message.append(error.message());
    return message;
}

class ClpWorkspace final : public LPWorkspace {
protected:
    void run(registry::LPQueryResult& result, const LinearProgram& program,
             const VerificationOptions& options) override {
        if (!detail::fits_clp(program)) {
            result = DiagnosticList(DiagnosticCode::unsupported, std::string(detail::size_field),
                                    std::string(detail::size_message));
            return;
        }
        if (verification::cancellation_requested(options)) {
            result = claim_for(program, lp::LPTermination::cancelled, lp::LPOutcome::undetermined,
                               "cancellation observed before the solve");
            return;
        }
        if (verification::deadline_reached(options)) {
            result = claim_for(program, lp::LPTermination::deadline, lp::LPOutcome::undetermined,
                               "deadline observed before the solve");
            return;
        }
        try {
            ClpSimplex model;
            model.setLogLevel(0);
            load(model, program);
            Observed observed = Observed::nothing;
            const StopHandler handler(options, observed);
            model.passInEventHandler(&handler);
            model.dual();
            result = conclude(model, program, observed);
        } catch (const CoinError& error) {
            result = DiagnosticList(DiagnosticCode::unsupported, "clp.solve", failure_message(error));
        }
    }
};

}  // namespace

std::unique_ptr<LPWorkspace> make_workspace(const LinearProgram& /*program*/) {
    return std::make_unique<ClpWorkspace>();
}

}  // namespace zkt::clp
