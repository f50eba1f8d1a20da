// What reads but does not resolve: the library's diagnostic, unchanged, at its place in the file.

#include "documents.hpp"
#include "scratch.hpp"

#include <zkt/formats/formats.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zkt::formats::test {
namespace {

struct Case {
    std::string name;
    std::string text;
    Diagnostic diagnostic;
    std::optional<std::string> pointer;
};

const std::string& base = base_document;
// T = 1, n = m = 1: the joint width is 3.
const std::string temporal = R"("temporal":{"matrix":{"rows":1,"cols":3,"offsets":[0,1],"columns":[2],"values":[1]},)"
                             R"("bounds":[{"lower":1,"upper":0}]})";

std::vector<Case> make_cases() {
    const std::string dynamics = "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage";
    const auto bad = [](std::string field, std::string message) {
        return invalid_argument(std::move(field), std::move(message));
    };
    return {
        {"undeclared_structure", with(base, "\"stage_product\"", "\"undeclared\""),
         bad("problem.uncertainty.structure", "explicit stage-product and uncoupled initial/external intake is required"),
         "/uncertainty_structure"},
        {"coupled_structure_by_number", with(base, "\"stage_product\"", "3"),
         unsupported("problem.uncertainty.structure", "this declaration cannot be represented by independent stage factors"),
         "/uncertainty_structure"},
        {"unknown_information_pattern", with_members(R"("information":7)"),
         bad("problem.information", "unknown information pattern"), "/information"},
        {"continuous_time", with(base, R"("external_dimension":0,)", R"("external_dimension":0,"time_domain":"continuous",)"),
         unsupported("model.time_domain", "continuous-time publication is not implemented"), "/model/time_domain"},
        {"equal_state_times", with(base, "[0,1]", "[0,0]"),
         bad("model.times", "State times must be finite and strictly increasing"), "/state_times"},
        {"nonfinite_state_time", with(base, "[0,1]", R"([0,"Infinity"])"),
         bad("model.times", "State times must be finite and strictly increasing"), "/state_times"},
        {"wrong_b_shape", with(base, R"("B":[[1]])", R"("B":[[1,2]])"),
         bad("model.dynamics.coefficients", dynamics), "/model/dynamics/B"},
        {"nonfinite_a", with(base, R"("A":[[1]])", R"("A":[["NaN"]])"), bad("model.dynamics.coefficients", dynamics),
         "/model/dynamics/A"},
        {"wrong_e_shape", with(base, R"("offset":[0]})", R"("offset":[0],"E":[[1]]})"),
         bad("model.dynamics.coefficients", dynamics), "/model/dynamics/E"},
        {"short_offset", with(base, R"("offset":[0]})", R"("offset":[]})"), bad("model.dynamics.coefficients", dynamics),
         "/model/dynamics/offset"},
        {"matrix_object_of_too_few_values", with(base, R"("B":[[1]])", R"("B":{"rows":1,"cols":1,"values":[]})"),
         bad("model.dynamics.coefficients", dynamics), "/model/dynamics/B"},
        {"time_varying_stage", with(base, R"("dynamics":{"A":[[1]],"B":[[1]],"offset":[0]})",
                                    R"("dynamics":[{"A":[[1]],"B":[[1]],"offset":["Infinity"]}])"),
         bad("model.dynamics.coefficients", dynamics), "/model/dynamics/0/offset"},
        {"time_varying_count", with(base, R"("dynamics":{"A":[[1]],"B":[[1]],"offset":[0]})", R"("dynamics":[])"),
         bad("model.dynamics.coefficients", "Indexed coefficient count must match its stages or samples"),
         "/model/dynamics"},
        {"state_count", with(base, R"("states":[{"unconstrained":1},)", R"("states":[{"unconstrained":1},{"empty":1},)"),
         bad("problem.states.stages", "State constraints must have T+1 entries."), "/states"},
        {"state_point_dimension", with(base, R"({"unconstrained":1}],"objective")", R"({"point":[0,0]}],"objective")"),
         bad("problem.states[1].dimension", "Point dimension must match the model port."), "/states/1/point"},
        {"state_point_nonfinite", with(base, R"({"unconstrained":1}],"objective")", R"({"point":["NaN"]}],"objective")"),
         bad("problem.states[1].point", "Point coordinates must be finite."), "/states/1/point"},
        {"state_dimension", with(base, R"({"unconstrained":1}],"objective")", R"({"unconstrained":2}],"objective")"),
         bad("problem.states[1].dimension", "Set ambient dimension must match the model port."),
         "/states/1/unconstrained"},
        {"control_set_dimension",
         with(base, R"("stages":[{"unconstrained":1}])", R"("stages":[{"set":{"id":"p","dimension":2,"whole_space":{}}}])"),
         bad("problem.controls.stages[0].dimension", "Set ambient dimension must match the model port."),
         "/controls/continuous/stages/0/set"},
        {"control_stage_count", with(base, R"("stages":[{"unconstrained":1}])", R"("stages":[])"),
         bad("problem.controls.stages", "Set stage count must match the model horizon."), "/controls/continuous/stages"},
        {"catalogue_action", with(base, R"({"continuous":{"stages":[{"unconstrained":1}]}})",
                                  R"({"finite":{"catalogue":{"dimension":1,"actions":[[0],[1,2]]}}})"),
         bad("problem.controls.catalogue[1]", "Catalogue actions must have finite coordinates and the declared dimension."),
         "/controls/finite/catalogue/actions/1"},
        {"temporal_bound", with_members(temporal),
         bad("problem.temporal.bounds[0]", "Present interval endpoints must be finite and ordered."), "/temporal/bounds/0"},
        {"temporal_width", with_members(with(temporal, R"("cols":3)", R"("cols":4)")),
         bad("problem.temporal.shape", "Temporal columns must match canonical full-history state/control width."),
         "/temporal/matrix"},
        {"objective_dimension", with(base, R"("coefficients":[1])", R"("coefficients":[1,2])"),
         bad("problem.objective.dimension", "terminal objective dimension must match state dimension"), "/objective/linear"},
        {"objective_offset", with(base, R"("offset":0}})", R"("offset":"Infinity"}})"),
         bad("objective.offset", "Offset must be finite."), "/objective/linear/offset"},
        {"objective_coefficients", with(base, R"("coefficients":[1])", R"("coefficients":["NaN"])"),
         bad("numeric.values", "Vector values must be finite doubles."), "/objective/linear/coefficients"},
        {"quadratic_nonfinite_linear", with(base, R"({"linear":{"coefficients":[1],"offset":0}})",
                                            R"({"quadratic":{"quadratic":[[1]],"linear":["NaN"],"offset":0}})"),
         bad("numeric.values", "Vector values must be finite doubles."), "/objective/quadratic/linear"},
        {"quadratic_nonfinite_matrix", with(base, R"({"linear":{"coefficients":[1],"offset":0}})",
                                            R"({"quadratic":{"quadratic":[["NaN"]],"linear":[0],"offset":0}})"),
         bad("numeric.values", "Numeric coefficients must be finite doubles."), "/objective/quadratic/quadratic"},
        {"residual_nonfinite_target", with(base, R"({"linear":{"coefficients":[1],"offset":0}})",
                                           R"({"residual":{"map":[[1]],"target":["Infinity"]}})"),
         bad("numeric.values", "Vector values must be finite doubles."), "/objective/residual/target"},
        {"indefinite_quadratic", with(base, R"({"linear":{"coefficients":[1],"offset":0}})",
                                      R"({"quadratic":{"quadratic":[[-1]],"linear":[0],"offset":0}})"),
         bad("objective.psd", "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported."),
         "/objective/quadratic/quadratic"},
        {"negative_tolerance", with(base, R"("absolute_tolerance":0)", R"("absolute_tolerance":-1)"),
         bad("objective.policy", "Tolerances must be finite and nonnegative."), "/objective_policy"},
        {"binding_key", with_members(R"("content":[{"key":"ok","base64":""},{"key":"a b","base64":""}])"),
         bad("problem.content.key",
             "binding keys must use nonempty ASCII letters, digits, dot, underscore, slash, colon or hyphen"),
         "/content/1/key"},
        {"duplicate_binding", with_members(R"("content":[{"key":"k","base64":""},{"key":"j","base64":""},{"key":"k","path":"x"}])"),
         bad("problem.content.key", "duplicate binding keys are ambiguous"), "/content/2/key"},
        {"external_port_undescribed",
         with(with(base, R"("external_dimension":0)", R"("external_dimension":1)"), R"("B":[[1]])", R"("B":[[1]],"E":[[0]])"),
         bad("problem.external.port", "An external port requires an explicit external-input description."), ""},
        {"unbound_adversary",
         with(with(with_members(R"("external":{"adversarial":{"stages":[{"unconstrained":1}],"quantifier":"universal",)"
                                R"("semantics_reference":"adversary"}},"content":[{"key":"adversary1","base64":""}])"),
                   R"("external_dimension":0)", R"("external_dimension":1)"),
              R"("B":[[1]])", R"("B":[[1]],"E":[[0]])"),
         unsupported("problem.external.semantics_reference",
                     "adversarial semantics require a binding to resolved content bytes"),
         "/external/adversarial/semantics_reference"},
        // Stage costs (docs/stage-costs.md lists their checks); T = 1 and n = m = 1 here.
        {"stage_cost_block_count", with_members(R"("stage_costs":{"blocks":[{},{}]})"),
         bad("problem.stage_costs.blocks", "Supply one stage cost block per transition."), "/stage_costs/blocks"},
        {"stage_cost_nonfinite_q_matrix", with_members(R"("stage_costs":{"blocks":{"Q":[["NaN"]]}})"),
         bad("problem.stage_costs.blocks.Q", "Numeric coefficients must be finite doubles."), "/stage_costs/blocks/Q"},
        {"stage_cost_q_shape", with_members(R"("stage_costs":{"blocks":[{"Q":[[1,0],[0,1]]}]})"),
         bad("problem.stage_costs.blocks[0].Q", "Stage cost Q must be n x n."), "/stage_costs/blocks/0/Q"},
        {"stage_cost_r_shape", with_members(R"("stage_costs":{"blocks":[{"R":[[1,0]]}]})"),
         bad("problem.stage_costs.blocks[0].R", "Stage cost R must be m x m."), "/stage_costs/blocks/0/R"},
        {"stage_cost_s_shape", with_members(R"("stage_costs":{"blocks":{"S":{"rows":1,"cols":0,"values":[]}}})"),
         bad("problem.stage_costs.blocks.S", "Stage cost S must be n x m."), "/stage_costs/blocks/S"},
        {"stage_cost_nonfinite_q", with_members(R"("stage_costs":{"blocks":[{"q":["Infinity"]}]})"),
         bad("problem.stage_costs.blocks[0].q", "Vector values must be finite doubles."), "/stage_costs/blocks/0/q"},
        {"stage_cost_r_length", with_members(R"("stage_costs":{"blocks":{"r":[1,2]}})"),
         bad("problem.stage_costs.blocks.r", "Stage cost r must have m entries."), "/stage_costs/blocks/r"},
        {"stage_cost_offset", with_members(R"("stage_costs":{"blocks":[{"c":"-Infinity"}]})"),
         bad("problem.stage_costs.blocks[0].c", "Offset must be finite."), "/stage_costs/blocks/0/c"},
        {"stage_cost_indefinite", with_members(R"("stage_costs":{"blocks":{"Q":[[-1]]}})"),
         bad("problem.stage_costs.blocks.psd",
             "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported."),
         "/stage_costs/blocks"},
        {"stage_cost_cross_term_indefinite", with_members(R"("stage_costs":{"blocks":[{"Q":[[1]],"R":[[1]],"S":[[2]]}]})"),
         bad("problem.stage_costs.blocks[0].psd",
             "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported."),
         "/stage_costs/blocks/0"},
        {"history_cost_width", with_members(R"("stage_costs":{"history":{"D":{"rows":1,"cols":4,"offsets":[0,1],)"
                                            R"("columns":[0],"values":[1]},"t":[0]}})"),
         bad("problem.stage_costs.history.shape",
             "History cost columns must match canonical full-history state/control width."),
         "/stage_costs/history/D"},
        {"history_cost_columns", with_members(R"("stage_costs":{"history":{"D":{"rows":1,"cols":3,"offsets":[0,2],)"
                                              R"("columns":[2,1],"values":[1,1]},"t":[0]}})"),
         bad("problem.stage_costs.history.shape", "CSR columns must be in range, sorted and unique within each row."),
         "/stage_costs/history/D"},
        {"history_cost_target_count", with_members(R"("stage_costs":{"history":{"D":{"rows":1,"cols":3,"offsets":[0,1],)"
                                                   R"("columns":[2],"values":[1]},"t":[0,1]}})"),
         bad("problem.stage_costs.history.t", "Supply one history cost target per row."), "/stage_costs/history/t"},
        {"history_cost_g_length", with_members(R"("stage_costs":{"history":{"D":{"rows":0,"cols":3,"offsets":[0],)"
                                               R"("columns":[],"values":[]},"t":[],"g":[1]}})"),
         bad("problem.stage_costs.history.g", "History cost g must have one entry per history column."),
         "/stage_costs/history/g"},
        {"history_cost_offset", with_members(R"("stage_costs":{"history":{"D":{"rows":0,"cols":3,"offsets":[0],)"
                                             R"("columns":[],"values":[]},"t":[],"c":"NaN"}})"),
         bad("problem.stage_costs.history.c", "Offset must be finite."), "/stage_costs/history/c"},
    };
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = make_cases();
    return table;
}

class Validation : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Validation, ReportsTheLibrarysDiagnosticWhereItBelongs) {
    const Case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    // Content by path reads from this folder; only the duplicate-key case names a file.
    const auto directory = test::scratch_path("zkt_formats_validation");
    std::filesystem::create_directories(directory);
    { std::ofstream(directory / "x") << "x"; }
    auto read = read_problem(c.text, directory);
    std::filesystem::remove_all(directory);  // read with the problem
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    auto resolved = resolve(std::get<0>(read));
    ASSERT_EQ(resolved.index(), 1U) << "resolved a problem that should not resolve";
    const FormatError& error = std::get<1>(resolved);
    EXPECT_EQ(error.kind, ErrorKind::validation);
    ASSERT_EQ(error.diagnostics.size(), 1U);
    EXPECT_EQ(error.diagnostics[0].diagnostic, c.diagnostic);
    EXPECT_EQ(error.diagnostics[0].pointer, c.pointer);
    EXPECT_EQ(error.message, c.diagnostic.message);
    EXPECT_EQ(error.pointer, c.pointer.value_or(""));
}

// Loading a file, which resolves it taking its declaration over, refuses it with the error that
// resolving the file read gives, located the same way.
TEST_P(Validation, LoadingTheFileRefusesTheSame) {
    const Case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const auto directory = test::scratch_path("zkt_formats_validation_loaded");
    std::filesystem::create_directories(directory);
    { std::ofstream(directory / "x") << "x"; }
    { std::ofstream(directory / "problem.json", std::ios::binary) << c.text; }
    auto read = read_problem(c.text, directory);
    const auto loaded = load_problem_file(directory / "problem.json");
    std::filesystem::remove_all(directory);
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    const auto resolved = resolve(std::get<0>(read));
    ASSERT_EQ(resolved.index(), 1U);
    ASSERT_EQ(loaded.index(), 1U);
    const FormatError& expected = std::get<1>(resolved);
    const FormatError& error = std::get<1>(loaded);
    EXPECT_EQ(error.kind, expected.kind);
    EXPECT_EQ(error.pointer, expected.pointer);
    EXPECT_EQ(error.message, expected.message);
    ASSERT_EQ(error.diagnostics.size(), expected.diagnostics.size());
    EXPECT_EQ(error.diagnostics[0].diagnostic, expected.diagnostics[0].diagnostic);
    EXPECT_EQ(error.diagnostics[0].pointer, expected.diagnostics[0].pointer);
}

// Fields without a place in the file, and a read pointer for a set inside a domain.
TEST(Validation, FieldsMapToPointersOrToNothing) {
    auto read = read_problem(base, {});
    ASSERT_EQ(read.index(), 0U);
    const ProblemFile& file = std::get<0>(read);
    EXPECT_EQ(pointer_of_field(file, "problem.identity.length"), std::nullopt);
    EXPECT_EQ(pointer_of_field(file, "model.observation.causality"), "/model/observation");
    EXPECT_EQ(pointer_of_field(file, "problem.states[0].sets.handle.metadata"), "/states/0/unconstrained");
    EXPECT_EQ(pointer_of_field(file, "problem.controls.stages[0]"), "/controls/continuous/stages/0");
    EXPECT_EQ(pointer_of_field(file, "problem.temporal.bounds[2]"), std::nullopt);  // no temporal rows
    EXPECT_EQ(pointer_of_field(file, "problem.stage_costs.blocks[0].Q"), std::nullopt);  // no stage costs
    EXPECT_EQ(pointer_of_field(file, "something.else"), std::nullopt);
}

// An arithmetic failure of a quadratic check has no field: it is placed at the terminal objective
// when that is what fails alone, and otherwise at the stage cost blocks, which are checked after it.
TEST(Validation, ArithmeticFailuresOfTheQuadraticChecks) {
    // The block [1e308 0; 0 5e-324] scaled by its largest entry loses its smallest one.
    const std::string block = R"("stage_costs":{"blocks":{"Q":[[1e308]],"R":[[5e-324]]}})";
    const std::string quadratic = R"({"quadratic":{"quadratic":[[1e308,0],[0,5e-324]],"linear":[0,0],"offset":0}})";
    const auto failure = [](const std::string& text) {
        auto read = read_problem(text, {});
        EXPECT_EQ(read.index(), 0U);
        auto resolved = resolve(std::get<0>(read));
        EXPECT_EQ(resolved.index(), 1U);
        return std::get<1>(resolved);
    };
    const FormatError in_block = failure(with_members(block));
    ASSERT_TRUE(in_block.arithmetic);
    EXPECT_EQ(in_block.pointer, "/stage_costs/blocks");
    // n = 2 for a terminal quadratic of the same numbers.
    std::string two = with(with(with(base, R"("state_dimension":1)", R"("state_dimension":2)"), R"("A":[[1]],"B":[[1]],"offset":[0])",
                                R"("A":[[1,0],[0,1]],"B":[[1],[0]],"offset":[0,0])"),
                           R"({"linear":{"coefficients":[1],"offset":0}})", quadratic);
    two = with(with(with(two, R"("initial":{"point":[0]})", R"("initial":{"point":[0,0]})"),
                    R"("states":[{"unconstrained":1},{"unconstrained":1}])",
                    R"("states":[{"unconstrained":2},{"unconstrained":2}])"),
               "}}}", R"(}},"stage_costs":{"blocks":{"Q":[[1,0],[0,1]]}}})");
    const auto read = read_problem(two, {});
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    ASSERT_TRUE(std::get<0>(read).declaration.stage_costs);
    const FormatError terminal = failure(two);
    ASSERT_TRUE(terminal.arithmetic);
    EXPECT_EQ(terminal.pointer, "/objective/quadratic/quadratic");
}

// The same placement when the file is loaded, its declaration taken over: the refusal leaves it
// in the file, where the failure is placed from.
TEST(Validation, ArithmeticFailuresAreLocatedTheSameWhenTheFileIsLoaded) {
    const std::string block = R"("stage_costs":{"blocks":{"Q":[[1e308]],"R":[[5e-324]]}})";
    const auto path = test::scratch_path("zkt_formats_arithmetic.json");
    { std::ofstream(path, std::ios::binary) << with_members(block); }
    const auto refused = load_problem_file(path);
    std::filesystem::remove(path);
    ASSERT_EQ(refused.index(), 1U);
    ASSERT_TRUE(std::get<1>(refused).arithmetic);
    EXPECT_EQ(std::get<1>(refused).pointer, "/stage_costs/blocks");
}

INSTANTIATE_TEST_SUITE_P(Table, Validation, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) { return cases()[info.param].name; });

// An empty list of rows, [], has the shape the problem gives it: E with p = 0 is n x 0, a set's
// matrices are 0 x dimension. The object form keeps the shape it states.
TEST(Validation, EmptyRowListsTakeTheProblemsShape) {
    const std::string hull = R"({"set":{"id":"v","dimension":1,"vertex_hull":{"vertices":[[0],[1]],"rays":[]}}})";
    const std::string text = with(with(with(base, R"("offset":[0]})", R"("offset":[0],"E":[ ]})"),
                                       R"({"unconstrained":1}]}})", hull + "]}}"),
                                  R"("states":[{"unconstrained":1},)",
                                  R"("states":[{"set":{"id":"h","dimension":1,"h_polyhedron":{"H":[],"h":[],"A":[],"b":[]}}},)");
    const auto read = read_problem(text, {});
    ASSERT_EQ(read.index(), 0U) << describe(std::get<1>(read));
    const ProblemFile& file = std::get<0>(read);
    const auto& E = std::get<model::DynamicsCoefficients>(file.declaration.model->dynamics.coefficients).E;
    EXPECT_EQ(E.rows, 1U);
    EXPECT_EQ(E.cols, 0U);
    const auto resolved = resolve(file);
    EXPECT_EQ(resolved.index(), 0U) << describe(std::get<1>(resolved));

    const auto stated = read_problem(with(base, R"("offset":[0]})", R"("offset":[0],"E":{"rows":0,"cols":0,"values":[]}})"), {});
    ASSERT_EQ(stated.index(), 0U);
    const auto refused = resolve(std::get<0>(stated));
    ASSERT_EQ(refused.index(), 1U);
    EXPECT_EQ(std::get<1>(refused).pointer, "/model/dynamics/E");
}

}  // namespace
}  // namespace zkt::formats::test
