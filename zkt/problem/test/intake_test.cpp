/*
 * Exercises the three intake steps, resolve_controls, resolve_initial and resolve_external,
 * without going through a full resolution. Each rejection test walks a table of faulty
 * declarations and compares code, field and message; rows holding two faults pin which check
 * answers first. The acceptance tests take alternative 0 of the returned variant and inspect the
 * stored record. The tables and two of the acceptance tests share one lazily built model, while
 * the last test also builds a model without an external port.
 */
#include "problem_fixtures.hpp"

#include <zkt/problem/controls.hpp>
#include <zkt/problem/external.hpp>
#include <zkt/problem/initial.hpp>

namespace zkt::problem::test {
namespace {

const auto invalid = DiagnosticCode::invalid_argument;
// Used by the control and external tables: a list of stage domains whose length differs from T
// gets the same text in both, and the field tells them apart.
const std::string horizon_message = "Set stage count must match the model horizon.";
const std::string quantifier_message = "Declare an existential or universal quantifier explicitly.";
// One text covers a wrong length and a NaN coordinate alike, so the index in the field is what
// shows which action was refused.
const std::string action_message = "Catalogue actions must have finite coordinates and the declared dimension.";

// Declaration is the parameter type of the resolver under test, so a row can be written as one
// alternative and converts to the variant or optional.
template <class Declaration>
struct IntakeCase {
    std::string name;
    Declaration declaration;
    Rejection expected;
};

// Nothing is checked here, which lets a row ask for a wrong count or dimension: free_stages(3, 1)
// is one stage too many for T = 2.
std::vector<Domain> free_stages(std::uint64_t count, std::uint64_t dimension) {
    return std::vector<Domain>(count, UnconstrainedDomain{dimension});
}

// n = 1, m = 2, p = 1, T = 2.
const zkt::model::ModelHandle& intake_model() {
    // Built on the first call and then shared. With m = 2 a mixed declaration can split the
    // controls evenly, one discrete and one continuous coordinate.
    static const zkt::model::ModelHandle model = sized_model(1, 2, 1, 2);
    return model;
}

TEST(ResolveControls, RejectsInDocumentedOrder) {
    const Catalogue pair_catalogue{2, {{0.0, 1.0}, {1.0, 0.0}}};
    // In the mixed rows d is the catalogue's dimension and the stage domains cover the other m - d
    // coordinates. With m = 2 and d = 1 each stage needs dimension 1, so free_stages(2, 2) is
    // refused at stage 0. In the finite row with a NaN both actions are bad, and the report names
    // index 0, so the lowest bad action wins.
    const std::vector<IntakeCase<ControlsDeclaration>> cases = {
        {"continuous, one stage short", ContinuousControls{free_stages(1, 2)},
         {invalid, "problem.controls.stages", horizon_message}},
        {"continuous, stage 1 of the wrong dimension", ContinuousControls{{UnconstrainedDomain{2}, EmptyDomain{1}}},
         {invalid, "problem.controls.stages[1].dimension", "Set ambient dimension must match the model port."}},
        {"finite, catalogue dimension is not m, actions also bad", FiniteControls{Catalogue{1, {{nan}}}},
         {invalid, "problem.controls.dimension", "Catalogue dimension must match its control coordinate block."}},
        {"finite, action 1 of the wrong length", FiniteControls{Catalogue{2, {{0.0, 1.0}, {1.0}}}},
         {invalid, "problem.controls.catalogue[1]", action_message}},
        {"finite, action 0 with a NaN", FiniteControls{Catalogue{2, {{0.0, nan}, {1.0}}}},
         {invalid, "problem.controls.catalogue[0]", action_message}},
        {"mixed, discrete block wider than m", MixedControls{free_stages(2, 0), Catalogue{3, {}}},
         {invalid, "problem.controls.dimension", "Discrete dimension must not exceed the full control dimension."}},
        {"mixed, an action of d + 1 entries", MixedControls{free_stages(2, 1), Catalogue{1, {{1.0}, {1.0, 2.0}}}},
         {invalid, "problem.controls.catalogue[1]", action_message}},
        {"mixed, stage count after the catalogue", MixedControls{free_stages(3, 1), Catalogue{1, {{1.0}}}},
         {invalid, "problem.controls.stages", horizon_message}},
        {"mixed, a stage of dimension m instead of m - d", MixedControls{free_stages(2, 2), Catalogue{1, {}}},
         {invalid, "problem.controls.stages[0].dimension", "Set ambient dimension must match the model port."}},
    };
    for (const auto& c : cases) {
        // The checks sit on the same line for every row, so the trace is what names the failing
        // case.
        SCOPED_TRACE(c.name);
        const auto result = resolve_controls(c.declaration, intake_model());
        // diagnostic_of returns a reference into result, which is why result is a named local that
        // outlives the comparison.
        expect_diagnostic(diagnostic_of(result), c.expected.code, c.expected.field, c.expected.message);
    }
}

TEST(ResolveControls, AcceptsAndStoresACopy) {
    // Limits of what is legal: domain kinds may differ between stages, a catalogue may have no
    // actions, and a mixed declaration may give all m coordinates to the catalogue.
    const std::vector<ControlsDeclaration> accepted = {
        ContinuousControls{{PointDomain{{0.0, 1.0}}, UnconstrainedDomain{2}}},
        FiniteControls{Catalogue{2, {}}},                       // an empty action list
        MixedControls{free_stages(2, 0), Catalogue{2, {{1.0, 2.0}}}},  // d = m, stage domains of dimension 0
        MixedControls{free_stages(2, 1), Catalogue{1, {{1.0}}}},
    };
    for (const ControlsDeclaration& declaration : accepted) {
        const auto result = resolve_controls(declaration, intake_model());
        // Has to be fatal, because std::get<0> below throws when the variant holds a diagnostic.
        ASSERT_EQ(result.index(), 0u);
        const detail::ControlStorage& stored = *std::get<0>(result);
        // T and m come from the model: a finite declaration has no stage list, yet its record
        // still says T = 2.
        EXPECT_EQ(stored.T, 2u);
        EXPECT_EQ(stored.m, 2u);
        // Compares the kind of declaration, not its contents.
        EXPECT_EQ(stored.declaration.index(), declaration.index());
    }
}

TEST(ResolveInitial, RejectsInDocumentedOrder) {
    sets::SetHandle stale = unit_interval();
    // Changes the envelope alone; the payload behind it still describes a set in one dimension.
    // The last row expects the metadata fault even though 2 also differs from n = 1, so the
    // envelope is compared with its payload before its dimension is used.
    stale.ambient_dimension = 2;
    // The point {nan, 0.0} has two faults and must fail on its length, so size is checked before
    // finiteness. The cast value 3 gets the same answer as undeclared, so a resolver must test for
    // the accepted quantifiers, not just for a nonzero value.
    const std::vector<IntakeCase<InitialDeclaration>> cases = {
        {"point of n + 1 coordinates with a NaN", PointInitial{{nan, 0.0}},
         {invalid, "problem.initial.dimension", "Point dimension must match the model port."}},
        {"point with an infinity", PointInitial{{inf}},
         {invalid, "problem.initial.point", "Point coordinates must be finite."}},
        {"quantifier 0 before a bad domain", SetValuedInitial{EmptyDomain{5}, Quantifier::undeclared},
         {invalid, "problem.initial.quantifier", quantifier_message}},
        {"quantifier 3", SetValuedInitial{UnconstrainedDomain{1}, static_cast<Quantifier>(3)},
         {invalid, "problem.initial.quantifier", quantifier_message}},
        {"domain of the wrong dimension", SetValuedInitial{UnconstrainedDomain{2}, Quantifier::existential},
         {invalid, "problem.initial.dimension", "Set ambient dimension must match the model port."}},
        {"stale set envelope", SetValuedInitial{SetDomain{stale}, Quantifier::universal},
         {invalid, "problem.initial.sets.handle.metadata",
          "SetHandle envelope does not match its immutable native payload."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = resolve_initial(c.declaration, intake_model());
        expect_diagnostic(diagnostic_of(result), c.expected.code, c.expected.field, c.expected.message);
    }
}

TEST(ResolveInitial, AcceptsPointsAndQuantifiedDomains) {
    // A braced range needs one element type, hence the explicit wrapping of each entry. Negative
    // zero counts as finite, and an empty domain is legal as long as its dimension is n.
    for (const InitialDeclaration& declaration :
         {InitialDeclaration{PointInitial{{-0.0}}}, InitialDeclaration{SetValuedInitial{SetDomain{unit_interval()},
                                                                                        Quantifier::existential}},
          InitialDeclaration{SetValuedInitial{EmptyDomain{1}, Quantifier::universal}}}) {
        const auto result = resolve_initial(declaration, intake_model());
        ASSERT_EQ(result.index(), 0u);
        EXPECT_EQ(std::get<0>(result)->declaration.index(), declaration.index());
    }
}

TEST(ResolveExternal, RejectsInDocumentedOrder) {
    // For set-valued and adversarial input the order is quantifier, then stages, then the
    // reference. The row with five stages and no quantifier must report the quantifier, and the
    // one with a single stage and an empty reference must report the stages. Known sequences are
    // scanned forward, so the short-circuit at entry 0 hides the infinity in entry 1.
    const std::vector<IntakeCase<std::optional<ExternalDeclaration>>> cases = {
        {"absent although p = 1", std::nullopt,
         {invalid, "problem.external.port", "An external port requires an explicit external-input description."}},
        {"known, one entry short", KnownExternal{{{1.0}}},
         {invalid, "problem.external.stages", "Known external sequence must have T entries."}},
        {"known, entry 0 of the wrong length", KnownExternal{{{1.0, 2.0}, {inf}}},
         {invalid, "problem.external.stages[0].dimension", "Point dimension must match the model port."}},
        {"known, entry 1 infinite", KnownExternal{{{1.0}, {inf}}},
         {invalid, "problem.external.stages[1].point", "Point coordinates must be finite."}},
        {"set-valued, quantifier before stages", SetValuedExternal{free_stages(5, 1), Quantifier::undeclared},
         {invalid, "problem.external.quantifier", quantifier_message}},
        {"set-valued, three stages", SetValuedExternal{free_stages(3, 1), Quantifier::existential},
         {invalid, "problem.external.stages", horizon_message}},
        {"set-valued, stage 1 of the wrong dimension",
         SetValuedExternal{{UnconstrainedDomain{1}, PointDomain{{}}}, Quantifier::universal},
         {invalid, "problem.external.stages[1].dimension", "Point dimension must match the model port."}},
        {"adversarial, quantifier first", AdversarialExternal{free_stages(2, 1), static_cast<Quantifier>(-1), ""},
         {invalid, "problem.external.quantifier", quantifier_message}},
        {"adversarial, stage fault before the missing reference",
         AdversarialExternal{free_stages(1, 1), Quantifier::universal, ""},
         {invalid, "problem.external.stages", horizon_message}},
        {"adversarial without a reference", AdversarialExternal{free_stages(2, 1), Quantifier::universal, ""},
         {invalid, "problem.external.semantics_reference",
          "Adversarial input requires an explicit deferred semantics reference."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = resolve_external(c.declaration, intake_model());
        expect_diagnostic(diagnostic_of(result), c.expected.code, c.expected.field, c.expected.message);
    }
}

TEST(ResolveExternal, AcceptsAndStoresTheOptionalCopy) {
    // With p = 0 an absent description is legal; the table above shows the same nullopt refused
    // for p = 1.
    const zkt::model::ModelHandle no_port = sized_model(1, 1, 0, 2);
    const auto absent = resolve_external(std::nullopt, no_port);
    ASSERT_EQ(absent.index(), 0u);
    EXPECT_EQ(std::get<0>(absent)->T, 2u);
    EXPECT_EQ(std::get<0>(absent)->p, 0u);
    // Absence is stored as absence, not replaced by an empty sequence.
    EXPECT_FALSE(std::get<0>(absent)->declaration.has_value());

    // A present declaration is checked even when p = 0: T empty points.
    EXPECT_EQ(resolve_external(KnownExternal{{{}, {}}}, no_port).index(), 0u);
    // The second point has one coordinate where p = 0 allows none. The temporary result lives to
    // the end of this full expression, so the reference from diagnostic_of stays valid.
    expect_diagnostic(diagnostic_of(resolve_external(KnownExternal{{{}, {0.0}}}, no_port)), invalid,
                      "problem.external.stages[1].dimension", "Point dimension must match the model port.");

    // A nonempty reference is enough at this step, which receives no bindings; resolve_problem is
    // what matches it against a key.
    const auto adversarial =
        resolve_external(AdversarialExternal{free_stages(2, 1), Quantifier::existential, "x"}, intake_model());
    ASSERT_EQ(adversarial.index(), 0u);
    const detail::ExternalStorage& stored = *std::get<0>(adversarial);
    EXPECT_EQ(stored.p, 1u);
    // Fatal so that the optional is not dereferenced when empty.
    ASSERT_TRUE(stored.declaration.has_value());
    EXPECT_EQ(std::get<AdversarialExternal>(*stored.declaration).semantics_reference, "x");
}

}  // namespace
}  // namespace zkt::problem::test
