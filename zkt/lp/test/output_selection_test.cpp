/*
 * Checks check_output_selection and capability_refusal against exact diagnostics. The refusal
 * table starts from a selection that matches its request, damages it, and expects the single
 * diagnostic of the first failing check, so it pins both the texts and the order: scalar,
 * requested assurance, basis, representation, selected assurance, relation, family, completeness.
 * The acceptance test covers equal descriptors and optional members left open by the request. The
 * capability tests cover an empty refusal, which becomes one diagnostic, and a filled one, which
 * is passed on.
 */
#include "lp_fixtures.hpp"

#include <zkt/lp/output_selection.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zkt::lp {
namespace {

using namespace zkt::lp::testing;

// Baseline for both selection tests. Relation, family and completeness all start with values and
// basis diagnostics are on, so each check has something to compare and a case needs to alter only
// what it targets.
OutputRequest full_request() {
    OutputRequest request;
    request.scalar = 0;
    request.output = OutputDescriptor{"primal-dense", Assurance::numerical, 7, 2, 3};
    request.basis_diagnostics = true;
    return request;
}

struct SelectionCase {
    std::string name;
    // Gets the selection, the request and the factory flag by reference, so one case can plant
    // faults in several inputs. The selection is already a copy by then, so a change to the
    // request does not reach it unless the case makes it there too.
    std::function<void(OutputDescriptor& selected, OutputRequest& request, bool& has_factory)> damage;
    std::string field;
    std::string message;
};

// Each case also carries the faults of every later step.
std::vector<SelectionCase> selection_cases() {
    // Keep the rows in the order of the checks. Several rows plant a second fault that a later
    // check would report, so swapping two checks changes the field or message they expect.
    return {
        {"scalar 1 beats a validated request and a missing factory",
         [](OutputDescriptor& s, OutputRequest& r, bool& f) {
             r.scalar = 1;
             r.output.assurance = Assurance::validated;
             s.assurance = Assurance::validated;
             f = false;
         },
         "scalar", "only binary64 buffers are supported"},
        {"validated request whatever the provider selects",
         [](OutputDescriptor& s, OutputRequest& r, bool& f) {
             r.output.assurance = Assurance::validated;
             // Makes the selection equal to the request, which shows that a validated request is
             // refused even when the provider matches it.
             s = r.output;
             f = false;
         },
         "output.assurance", "revision 1.1 has no validated evidence interface"},
        {"basis diagnostics from a provider without a factory",
         [](OutputDescriptor& s, OutputRequest&, bool& f) {
             f = false;
             s.representation = "other";
         },
         "basis", "selected method has no basis diagnostics factory"},
        {"representation differing only in letter case",
         [](OutputDescriptor& s, OutputRequest&, bool&) {
             s.representation = "Primal-Dense";
             s.assurance = static_cast<Assurance>(5);
         },
         "output.representation", "selected output representation is incompatible"},
        {"representation with a trailing byte",
         [](OutputDescriptor& s, OutputRequest&, bool&) { s.representation.push_back('\0'); },
         "output.representation", "selected output representation is incompatible"},
        {"selected assurance differs",
         [](OutputDescriptor& s, OutputRequest&, bool&) {
             // The field is the same as for a validated request, but here the request stays
             // numerical, so only the message tells the two refusals apart.
             s.assurance = Assurance::validated;
             s.relation.reset();
         },
         "output.assurance", "selected output assurance is incompatible"},
        {"requested relation, none selected",
         [](OutputDescriptor& s, OutputRequest&, bool&) {
             s.relation.reset();
             s.family = 9;
         },
         "output.relation", "selected output relation is incompatible"},
        {"requested relation, another selected",
         [](OutputDescriptor& s, OutputRequest&, bool&) { s.relation = 8; }, "output.relation",
         "selected output relation is incompatible"},
        {"requested family, another selected",
         [](OutputDescriptor& s, OutputRequest&, bool&) {
             s.family = 9;
             s.completeness.reset();
         },
         "output.family", "selected output family scope is incompatible"},
        {"requested completeness 2, none selected",
         [](OutputDescriptor& s, OutputRequest& r, bool&) {
             // Only the request moves to 2; the selection loses its value on the next line.
             // Everything else still matches, so the last check is the one that refuses.
             r.output.completeness = 2;
             s.completeness.reset();
         },
         "output.completeness", "selected output completeness is not established at the requested level"},
    };
}

TEST(OutputSelection, RefusesTheFirstMismatchInOrder) {
    for (const SelectionCase& refusal : selection_cases()) {
        SCOPED_TRACE(refusal.name);
        OutputRequest request = full_request();
        // Copied before the damage, so the pair starts out as an exact match and every mismatch
        // comes from the case itself.
        OutputDescriptor selected = request.output;
        bool has_factory = true;
        refusal.damage(selected, request, has_factory);
        // Expects one diagnostic even where a case plants several faults: checking stops at the
        // first.
        expect_single(check_output_selection(selected, request, has_factory), DiagnosticCode::unsupported,
                      refusal.field, refusal.message);
    }
}

TEST(OutputSelection, AcceptsExactMatchesAndWhatTheRequestLeavesOpen) {
    OutputRequest request = full_request();
    EXPECT_TRUE(check_output_selection(request.output, request, true).empty());

    // Optional members the request leaves absent accept a selection with or without them.
    request.output.relation.reset();
    request.output.family.reset();
    request.output.completeness.reset();
    // Copied after the resets, so neither side has a relation, family or completeness in the first
    // of the two checks.
    OutputDescriptor selected = request.output;
    EXPECT_TRUE(check_output_selection(selected, request, true).empty());
    // The request has no values here, so 4, 5 and 6 have nothing to disagree with and must be
    // accepted.
    selected.relation = 4;
    selected.family = 5;
    selected.completeness = 6;
    EXPECT_TRUE(check_output_selection(selected, request, true).empty());

    // Without basis diagnostics the factory does not matter.
    request.basis_diagnostics = false;
    EXPECT_TRUE(check_output_selection(selected, request, false).empty());

    // Only the validated value is refused outright; other values need an equal selection.
    request.output.assurance = static_cast<Assurance>(7);
    // Both sides must change together: with the request at 7 and the selection still numerical,
    // the assurance comparison would refuse.
    selected.assurance = static_cast<Assurance>(7);
    EXPECT_TRUE(check_output_selection(selected, request, false).empty());
}

TEST(CapabilityRefusal, EmptyRefusalBecomesOneCapabilityDiagnostic) {
    const std::string identity = "provider/method";
    // Both call forms, with and without an identity, must give the same fallback diagnostic.
    expect_single(capability_refusal(identity, DiagnosticList{}), DiagnosticCode::unsupported, "capability",
                  "capability callback rejected without diagnostics");
    expect_single(capability_refusal(DiagnosticList{}), DiagnosticCode::unsupported, "capability",
                  "capability callback rejected without diagnostics");
}

TEST(CapabilityRefusal, ProviderDiagnosticsPassUnchanged) {
    // The second entry has an empty field and message, so the test also shows that blank texts are
    // not replaced by the fallback used for an empty list.
    const DiagnosticList refused{
        Diagnostic{DiagnosticCode::invalid_argument, "provider.rows", "too many rows"},
        Diagnostic{DiagnosticCode::subject_mismatch, "", ""},
    };
    EXPECT_EQ(capability_refusal(42, refused), refused);
}

}  // namespace
}  // namespace zkt::lp
