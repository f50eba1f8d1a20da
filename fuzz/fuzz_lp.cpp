// LinearProgram::create, check_outcome_claim and check_output_selection, each compared with a
// reference model of its documented check order.

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "fuzz_decode.hpp"

#include <zkt/lp/linear_program.hpp>
#include <zkt/lp/outcome_claim.hpp>
#include <zkt/lp/output_selection.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zkt;
using namespace zkt::fuzz;
using lp::LPOutcome;

// Uses the first input byte to pick one of three library checks, decodes the arguments for it from
// the remaining bytes and requires the library's diagnostics to equal those of a local expected_
// function. Those functions mostly return at the first failed test, so the order of their
// statements is part of what is compared: a library that found the same faults in another order
// would fail. An accepted program is also read back member by member against its declaration. The
// outcome claim is decoded against an already built program, so the program has to be decoded
// first.
DiagnosticList one(DiagnosticCode code, const char* field, const char* message) {
    return DiagnosticList{code, field, message};
}

// Both lists are printed before the requirement, which repeats the condition just found false and
// so ends the case with the differing findings already on record.
void require_same_list(const DiagnosticList& actual, const DiagnosticList& expected) {
    if (actual != expected) {
        for (const Diagnostic& d : actual) print_diagnostic("actual", d);
        for (const Diagnostic& d : expected) print_diagnostic("expected", d);
        ZKT_FUZZ_REQUIRE(actual == expected);
    }
}

// ---- LinearProgram::create ----------------------------------------------------------------

DiagnosticList expected_create(const lp::LinearProgramDeclaration& d) {
    // Only the first failed test is reported. A declaration with an empty problem_id and an
    // infinite offset yields lp.identity alone.
    if (d.problem_id.empty() || d.program_id.empty())
        return one(DiagnosticCode::invalid_argument, "lp.identity", "problem and program IDs must be nonempty");
    // A matrix of 2 rows and 3 columns needs 3 objective entries, 3 variable bounds and 2 row
    // bounds. Sizes are settled before any value is looked at.
    if (d.objective.size() != d.matrix.cols || d.variable_bounds.size() != d.matrix.cols ||
        d.row_bounds.size() != d.matrix.rows)
        return one(DiagnosticCode::invalid_argument, "lp.shape", "objective, bounds and CSR shapes disagree");
    if (!is_finite(d.offset)) return one(DiagnosticCode::invalid_argument, "lp.offset", "offset must be finite");
    // All variable intervals come before all row intervals, so a bad last variable bound still
    // outranks a bad first row bound.
    for (const Interval& i : d.variable_bounds)
        if (!interval_valid(i))
            return one(DiagnosticCode::invalid_argument, "lp.variables", "invalid variable interval");
    for (const Interval& i : d.row_bounds)
        if (!interval_valid(i)) return one(DiagnosticCode::invalid_argument, "lp.rows", "invalid row interval");
    // The numeric factories are checked against their own model by the numeric target; here
    // their diagnostic must arrive unchanged.
    if (auto v = numeric::make_vector(numeric::view_of(d.objective)); v.index() == 1)
        return DiagnosticList{std::get<1>(v)};
    // Comes after the objective's vector check: when both the objective and the matrix are bad,
    // the vector's diagnostic is the one expected.
    if (auto m = numeric::make_csr_matrix(d.matrix); m.index() == 1) return DiagnosticList{std::get<1>(m)};
    return {};
}

// The expected list is computed whatever the library answered, so a wrong acceptance and a wrong
// refusal are both caught.
void fuzz_create(FuzzInput& in) {
    const lp::LinearProgramDeclaration d = decode_lp_declaration(in);
    const LinearProgramResult result = LinearProgram::create(d);
    const DiagnosticList expected = expected_create(d);
    if (result.index() == 1) {
        const DiagnosticList& list = std::get<1>(result);
        // create stops at its first finding, so a refusal has to carry exactly one, not merely a
        // nonempty list.
        ZKT_FUZZ_REQUIRE(list.size() == 1);
        require_same_list(list, expected);
        return;
    }
    // The library accepted the declaration, so the reference must have found nothing. The reads
    // below depend on this: the indexed loop over the objective needs the agreed shapes.
    ZKT_FUZZ_REQUIRE(expected.empty());
    const LinearProgram& p = std::get<0>(result);
    ZKT_FUZZ_REQUIRE(p.problem_id() == d.problem_id && p.program_id() == d.program_id);
    // Plain == would let -0.0 pass for 0.0, and the sign of a zero has to survive construction.
    ZKT_FUZZ_REQUIRE(same_bits(p.offset(), d.offset));
    ZKT_FUZZ_REQUIRE(p.variable_count() == d.matrix.cols && p.row_count() == d.matrix.rows);
    ZKT_FUZZ_REQUIRE(p.variable_bounds() == d.variable_bounds && p.row_bounds() == d.row_bounds);
    ZKT_FUZZ_REQUIRE(p.objective().size() == d.objective.size());
    for (std::size_t j = 0; j < d.objective.size(); ++j) ZKT_FUZZ_REQUIRE(same_bits(p.objective().at(j), d.objective[j]));
    ZKT_FUZZ_REQUIRE(p.matrix().is_csr() && p.matrix().rows() == d.matrix.rows && p.matrix().cols() == d.matrix.cols);
    ZKT_FUZZ_REQUIRE(lp::belongs_to(d.problem_id, d.program_id, p));
    // The stop claims the runner makes for a program always pass the check.
    for (bool deadline : {false, true}) {
        const lp::LPOutcomeClaim stop = lp::make_stop_claim(p, deadline);
        ZKT_FUZZ_REQUIRE(stop.termination == (deadline ? lp::LPTermination::deadline : lp::LPTermination::cancelled));
        ZKT_FUZZ_REQUIRE(stop.outcome == LPOutcome::undetermined);
        ZKT_FUZZ_REQUIRE(lp::check_outcome_claim(stop, p, Assurance::numerical).empty());
    }
}

// ---- check_outcome_claim --------------------------------------------------------------------

bool finite_nonnegative(double x) { return std::isfinite(x) && x >= 0.0; }

// Written out rather than calling lp::belongs_to, which fuzz_create tests, so the reference stays
// independent of it. Both IDs must match; one alone is not enough.
bool belongs(const std::string& problem, const std::string& program, const LinearProgram& p) {
    return problem == p.problem_id() && program == p.program_id();
}

// An empty list means the context is acceptable. A foreign subject outranks bad metadata. Both
// residuals of a claim go through here, and fuzz_claim also compares it directly with
// lp::check_numerical_context.
DiagnosticList expected_context(const lp::NumericalCheckContext& c, const LinearProgram& p) {
    if (!belongs(c.problem_id, c.program_id, p))
        return one(DiagnosticCode::subject_mismatch, "lp.residual.subject", "different program");
    // NaN, infinity and -1e-8 are refused as tolerances, while -0.0 passes because -0.0 >= 0.0
    // holds.
    if (!finite_nonnegative(c.absolute_tolerance) || !finite_nonnegative(c.relative_tolerance) || c.label.empty() ||
        c.method.empty())
        return one(DiagnosticCode::invalid_claim, "lp.residual.context", "invalid numerical check metadata");
    return {};
}

// Finite parts are not enough, since the combined threshold can overflow: a scale of 1e308 with a
// relative tolerance of 1e308 gives infinity and is refused. Whether the value lies within the
// threshold is not asked, so a large residual is still a valid measure.
bool expected_measure_valid(const lp::LPMeasure& m, const lp::NumericalCheckContext& c) {
    return finite_nonnegative(m.value) && finite_nonnegative(m.scale) &&
           std::isfinite(c.absolute_tolerance + m.scale * c.relative_tolerance);
}

// The subject and assurance tests are the only ones that accumulate. A foreign claim requested as
// validated gives two findings, subject first; every later test returns just one.
DiagnosticList expected_claim(const lp::LPOutcomeClaim& c, const LinearProgram& p, Assurance requested) {
    DiagnosticList first;
    if (!belongs(c.subject.problem_id, c.subject.program_id, p))
        first.push_back(Diagnostic{DiagnosticCode::subject_mismatch, "outcome.subject",
                                   "Outcome claim does not belong to the expected problem/program"});
    if (requested == Assurance::validated)
        first.push_back(Diagnostic{DiagnosticCode::unsupported, "outcome.assurance",
                                   "Outcome support is unestablished, numerical, symbolic provenance or an "
                                   "unchecked certificate, not validated evidence"});
    // Nothing further is examined once either of the first two tests has failed, so a claim with a
    // foreign subject and an unknown termination reports only the subject.
    if (!first.empty()) return first;
    const auto claim = [](const char* f, const char* m) { return one(DiagnosticCode::invalid_claim, f, m); };
    // Compared as integers because an enum variable can hold a number that has no enumerator.
    // Termination 3 and outcome 4 are the last accepted values.
    const auto termination = static_cast<std::int32_t>(c.termination);
    if (termination < 0 || termination > 3) return claim("lp.termination", "unknown termination");
    const auto outcome = static_cast<std::int32_t>(c.outcome);
    if (outcome < 0 || outcome > 4) return claim("lp.outcome", "unknown mathematical outcome");
    if (!support_valid(c.support)) return claim("lp.outcome.support", "invalid support metadata");
    // An absent candidate is fine. A present one needs one finite entry per variable, so an empty
    // vector passes only for a program without variables.
    if (c.primal) {
        bool ok = c.primal->size() == p.variable_count();
        for (double x : *c.primal) ok = ok && is_finite(x);
        if (!ok) return claim("lp.primal", "invalid candidate shape or values");
    }
    // The lower bound is judged completely before the upper one. A foreign subject here gives
    // subject_mismatch, unlike the other bound faults, which give invalid_claim.
    for (const auto* bound : {&c.lower_bound, &c.upper_bound}) {
        if (!*bound) continue;
        if (!belongs((*bound)->subject.problem_id, (*bound)->subject.program_id, p))
            return one(DiagnosticCode::subject_mismatch, "lp.bound.subject", "different program");
        if (!is_finite((*bound)->value) || !support_valid((*bound)->support))
            return claim("lp.bound", "nonfinite bound or invalid support");
    }
    // Applies whatever support the bounds have. Equal bounds pass, so 2 and 2 is accepted and 3
    // and 2 is refused.
    if (c.lower_bound && c.upper_bound && c.lower_bound->value > c.upper_bound->value)
        return claim("lp.bounds", "lower bound exceeds upper bound");
    // A conflict needs support on both sides: a supported infeasible outcome beside an unsupported
    // upper bound is accepted. The pairing is that of a minimisation, where infeasible corresponds
    // to an optimum of plus infinity, which a finite upper bound contradicts, and unbounded to
    // minus infinity, which a finite lower bound contradicts.
    if (support_supported(c.support)) {
        if (c.outcome == LPOutcome::infeasible && c.upper_bound && support_supported(c.upper_bound->support))
            return claim("lp.outcome", "supported infeasibility conflicts with supported finite upper bound");
        if (c.outcome == LPOutcome::unbounded && c.lower_bound && support_supported(c.lower_bound->support))
            return claim("lp.outcome", "supported unboundedness conflicts with supported finite lower bound");
    }
    // The context comes first because judging a measure uses its tolerances. Any fault in the
    // primal residual hides those of the dual.
    if (c.primal_residual) {
        if (auto f = expected_context(c.primal_residual->context, p); !f.empty()) return f;
        for (const auto& m : c.primal_residual->measures)
            if (!expected_measure_valid(m, c.primal_residual->context))
                return claim("lp.residual.primal", "invalid measure");
    }
    if (c.dual_residual) {
        if (auto f = expected_context(c.dual_residual->context, p); !f.empty()) return f;
        // Dual measures are optional one by one, and absent entries are skipped rather than
        // refused.
        for (const auto& m : c.dual_residual->measures)
            if (m && !expected_measure_valid(*m, c.dual_residual->context))
                return claim("lp.residual.dual", "invalid measure");
    }
    return {};
}

void fuzz_claim(FuzzInput& in) {
    const LinearProgram program = decode_program_or_fallback(in);
    const lp::LPOutcomeClaim c = decode_outcome_claim(in, program);
    // enum_value(2) mostly gives 0 or 1, but also values such as -1, 7 or 2 to 9, so the request
    // may name no known assurance.
    const auto requested = static_cast<Assurance>(in.enum_value(2));
    const DiagnosticList actual = lp::check_outcome_claim(c, program, requested);
    require_same_list(actual, expected_claim(c, program, requested));
    // The context is tested directly as well, because inside the claim an earlier finding, such as
    // an unknown outcome, would keep it from being reached.
    if (c.primal_residual) {
        ZKT_FUZZ_REQUIRE(lp::check_numerical_context(c.primal_residual->context, program) ==
                         expected_context(c.primal_residual->context, program));
    }
}

// ---- check_output_selection -----------------------------------------------------------------

lp::OutputDescriptor decode_descriptor(FuzzInput& in) {
    lp::OutputDescriptor d;
    // The first two names differ only in the case of one letter, so a comparison that ignored case
    // would be noticed.
    d.representation = in.text({"zkt.lp.primal", "zkt.lp.Primal", "dual"});
    d.assurance = static_cast<Assurance>(in.enum_value(2));
    // A set flag means absent and consumes one byte; otherwise a second read supplies the code,
    // which can be an unknown one.
    const auto code = [&]() -> std::optional<std::int32_t> {
        if (in.flag()) return std::nullopt;
        return in.enum_value(3);
    };
    d.relation = code();
    d.family = code();
    d.completeness = code();
    return d;
}

// Here s is what the provider selected and r is what was asked for. The three tests on the request
// alone come before any comparison of the two.
DiagnosticList expected_selection(const lp::OutputDescriptor& s, const lp::OutputRequest& r, bool basis) {
    const auto no = [](const char* f, const char* m) { return one(DiagnosticCode::unsupported, f, m); };
    if (r.scalar != 0) return no("scalar", "only binary64 buffers are supported");
    if (r.output.assurance == Assurance::validated)
        return no("output.assurance", "revision 1.1 has no validated evidence interface");
    if (r.basis_diagnostics && !basis) return no("basis", "selected method has no basis diagnostics factory");
    if (s.representation != r.output.representation)
        return no("output.representation", "selected output representation is incompatible");
    if (s.assurance != r.output.assurance) return no("output.assurance", "selected output assurance is incompatible");
    // An absent member in the request accepts anything. A present one is compared as an optional,
    // so a request for 1 against a selection that leaves it absent is refused. Family and
    // completeness work the same way.
    if (r.output.relation && s.relation != r.output.relation)
        return no("output.relation", "selected output relation is incompatible");
    if (r.output.family && s.family != r.output.family)
        return no("output.family", "selected output family scope is incompatible");
    if (r.output.completeness && s.completeness != r.output.completeness)
        return no("output.completeness", "selected output completeness is not established at the requested level");
    return {};
}

void fuzz_selection(FuzzInput& in) {
    lp::OutputRequest request;
    // Scalar is usually left at 0, because any other value ends the check at its first test and
    // nothing behind it would be reached.
    request.scalar = in.rarely(4) ? in.enum_value(2) : 0;
    request.output = decode_descriptor(in);
    request.basis_diagnostics = in.flag();
    // Often the provider echoes the request, perhaps with one member changed.
    lp::OutputDescriptor selected = in.flag() ? request.output : decode_descriptor(in);
    // Changing a single member of an echoed request reaches the later comparisons, which two
    // independently decoded descriptors would seldom get to.
    if (in.rarely(3)) {
        switch (in.byte() % 5) {
            case 0: selected.representation = in.text({"zkt.lp.primal", "zkt.lp.Primal"}); break;
            case 1: selected.assurance = static_cast<Assurance>(in.enum_value(2)); break;
            case 2: selected.relation = in.flag() ? std::nullopt : std::optional<std::int32_t>(in.enum_value(3)); break;
            case 3: selected.family = in.flag() ? std::nullopt : std::optional<std::int32_t>(in.enum_value(3)); break;
            default: selected.completeness = in.flag() ? std::nullopt : std::optional<std::int32_t>(in.enum_value(3)); break;
        }
    }
    const bool has_basis_factory = in.flag();
    const DiagnosticList actual = lp::check_output_selection(selected, request, has_basis_factory);
    ZKT_FUZZ_REQUIRE(actual.size() <= 1);
    require_same_list(actual, expected_selection(selected, request, has_basis_factory));

    // A refusal keeps the provider's own list; an empty one becomes one "capability" finding.
    DiagnosticList refused;
    // Zero, one or two findings; zero is the case in which capability_refusal has to supply its
    // own.
    const std::uint64_t count = in.below_or(2);
    for (std::uint64_t i = 0; i < count; ++i)
        refused.push_back(Diagnostic{static_cast<DiagnosticCode>(in.enum_value(4)), in.text({"a"}), in.text({"b"})});
    const DiagnosticList reported = lp::capability_refusal(refused);
    if (refused.empty()) {
        require_same_list(reported, one(DiagnosticCode::unsupported, "capability",
                                        "capability callback rejected without diagnostics"));
    } else {
        require_same_list(reported, refused);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_case([&] {
        FuzzInput in(data, size);
        // An exhausted input reads as 0, so an empty byte string runs fuzz_create on zero-like
        // values.
        switch (in.byte() % 3) {
            case 0: fuzz_create(in); break;
            case 1: fuzz_claim(in); break;
            default: fuzz_selection(in); break;
        }
    });
}
