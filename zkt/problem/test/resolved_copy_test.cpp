// The resolved problem's one copy of the declaration: made while the encoding is hashed,
// shared by every validated piece, and independent of the author's declaration.
#include "problem_fixtures.hpp"

#include "byte_recorder.hpp"
#include <zkt/problem/detail/encoding.hpp>
#include <zkt/problem/detail/taken_over.hpp>
#include <zkt/problem/identity.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace zkt::problem::test {
namespace {

using zkt::model::DynamicsCoefficients;
using zkt::model::EventPhase;
using zkt::model::ObservationChannel;
using zkt::model::ObservationCoefficients;
using zkt::model::ObservationSample;

// n = 2, m = 1, p = 1, T = 2: time-varying dynamics, two channels (one set shared by its
// samples, one set per sample), a point initial condition, point and set state domains,
// temporal rows, known external inputs and a quadratic objective.
ProblemDeclaration rich_problem() {
    SystemModel model;
    model.state_dimension = 2;
    model.control_dimension = 1;
    model.external_dimension = 1;
    // Two entries, one per transition, match the three state times below, so T = 2. The first
    // offset ends in -0.0, which == treats as equal to 0.0, so a value comparison alone cannot
    // tell the two zeros apart.
    model.dynamics.coefficients = std::vector<DynamicsCoefficients>{
        {dense(2, 2, {1.0, 0.5, 0.0, 1.0}), dense(2, 1, {0.0, 1.0}), dense(2, 1, {0.25, 0.0}), {0.0, -0.0}},
        {dense(2, 2, {1.0, 0.0, 0.5, 1.0}), dense(2, 1, {1.0, 0.0}), dense(2, 1, {0.0, 0.5}), {1.0, 2.0}}};
    const ObservationCoefficients sensor{dense(1, 2, {1.0, 0.0}), dense(1, 1, {0.0}), dense(1, 1, {0.0}),
                                         dense(1, 1, {1.0}), {0.0}};
    ObservationChannel shared;
    shared.coefficients = sensor;
    shared.schedule = {ObservationSample{1, {0, EventPhase::transition_end}, {1, EventPhase::state_time}, std::nullopt}};
    ObservationChannel per_sample;
    // This channel has one coefficient set for each of its two samples, where the channel above
    // holds a single set. The variant therefore holds a vector here and a plain
    // ObservationCoefficients there.
    per_sample.coefficients = std::vector<ObservationCoefficients>{sensor, sensor};
    per_sample.schedule = {ObservationSample{0, {0, EventPhase::state_time}, {0, EventPhase::state_time}, std::nullopt},
                           ObservationSample{2, {2, EventPhase::state_time}, {2, EventPhase::state_time}, std::nullopt}};
    model.observation = {shared, per_sample};

    ProblemDeclaration declaration;
    declaration.identity = "rich";
    declaration.model = std::make_shared<const SystemModel>(std::move(model));
    declaration.state_times = {0.0, 0.5, 2.0};
    declaration.initial = PointInitial{{0.5, -0.5}};
    // One control domain per stage: u0 lies in the unit interval and u1 is free.
    declaration.controls = ContinuousControls{{SetDomain{unit_interval()}, UnconstrainedDomain{1}}};
    // One domain per state time. The first repeats the initial point, and the last is empty; the
    // tests still resolve this problem, so an empty domain is not refused at intake.
    declaration.states = {PointDomain{{0.5, -0.5}}, UnconstrainedDomain{2}, EmptyDomain{2}};
    // z = (x0, x1, x2, u0, u1): 8 columns.
    declaration.temporal =
        TemporalDeclaration{{2, 8, {0, 2, 3}, {0, 6, 7}, {1.0, -1.0, 2.0}}, {Interval{-1.0, 1.0}, Interval{{}, 3.0}}};
    // One external vector per stage, each with the single component that external_dimension asks
    // for.
    declaration.external = KnownExternal{{{0.25}, {-0.25}}};
    declaration.objective = optimization::QuadraticDeclaration{dense(2, 2, {2.0, 0.0, 0.0, 1.0}), {1.0, 0.0}, 0.5};
    return declaration;
}

// The other alternatives: time-invariant dynamics with no channels, a set-valued initial
// condition, mixed or finite controls, set-valued or adversarial external inputs, residual or
// linear objectives, observation-dependent controls.
std::vector<ProblemDeclaration> other_problems() {
    ProblemDeclaration base = integrator_problem();
    SystemModel model = scalar_model(1);
    base.model = std::make_shared<const SystemModel>(model);
    // Both problems built from this base inherit the set-valued initial condition and the
    // observation-dependent pattern; they differ in controls, external inputs and objective.
    base.initial = SetValuedInitial{SetDomain{unit_interval()}, Quantifier::universal};
    base.information = InformationPattern::observation_dependent;

    ProblemDeclaration mixed = base;
    // The continuous part has dimension 0 at both stages, so the whole control value comes from
    // the catalogue's one-component points, 0.0 and 1.0.
    mixed.controls = MixedControls{{UnconstrainedDomain{0}, UnconstrainedDomain{0}}, Catalogue{1, {{0.0}, {1.0}}}};
    // The name "sem" is also the name of the content binding that the copying test passes to the
    // encoder.
    mixed.external = AdversarialExternal{{UnconstrainedDomain{1}, PointDomain{{0.5}}}, Quantifier::existential, "sem"};
    mixed.objective = optimization::ResidualDeclaration{dense(2, 1, {1.0, 2.0}), {0.0, 1.0}};

    ProblemDeclaration finite = base;
    finite.controls = FiniteControls{Catalogue{1, {{-0.0}, {0.5}}}};
    finite.external = SetValuedExternal{{EmptyDomain{1}, SetDomain{unit_interval()}}, Quantifier::universal};
    finite.objective = optimization::LinearDeclaration{{2.0}, -0.0};
    return {mixed, finite};
}

std::vector<std::uint8_t> bytes_of(const ProblemDeclaration& declaration, std::span<const ContentBinding> bindings) {
    // The result is a variant: index 0 holds the bytes, any other index means the encoding was
    // refused.
    auto bytes = detail::canonical_encoding(declaration, bindings);
    EXPECT_EQ(bytes.index(), 0u);
    // A refusal gives an empty vector instead of letting std::get throw. Two refused encodings
    // would compare equal, but the EXPECT above has already failed the test by then.
    return bytes.index() == 0 ? std::get<0>(std::move(bytes)) : std::vector<std::uint8_t>{};
}

// The copying encoder writes the very bytes of the plain one, and its copy holds everything
// the author wrote: what the encoding covers (it encodes to the same bytes) and what it does
// not (the model's time domain) or writes lossily (phases, quantifiers, the information
// pattern, written as two-way bytes).
TEST(ResolvedCopy, TheCopyingEncoderWritesTheSameBytesAndAnEqualCopy) {
    std::vector<ProblemDeclaration> problems = other_problems();
    problems.push_back(rich_problem());
    // The declaration points to a const model, so the test edits a copy and installs that in its
    // place.
    SystemModel odd = *problems.back().model;
    // The value 7 is neither phase used in rich_problem. Since a phase is written as a two-way
    // byte, equal encodings cannot show that 7 survived the copy; only the direct comparison of
    // measurements below can.
    odd.observation[0].schedule[0].measurement.phase = static_cast<EventPhase>(7);
    problems.back().model = std::make_shared<const SystemModel>(odd);
    const std::vector<ContentBinding> bindings = {{"sem", content_bytes({1, 2}, 3), "kept out"}};

    for (const ProblemDeclaration& authored : problems) {
        // The three problems have residual, linear and quadratic objectives, so the variant index
        // tells which one failed.
        SCOPED_TRACE(authored.objective.index());
        const std::vector<std::uint8_t> expected = bytes_of(authored, bindings);
        detail::ByteRecorder recorder;
        ProblemDeclaration copy;
        SystemModel model_copy;
        numeric::detail::FiniteRuns tested;
        // The encoder fills the declaration and the model as two separate outputs, because a
        // declaration reaches its model only through a pointer to const.
        ASSERT_TRUE(detail::encode_and_copy(recorder, authored, bindings, copy, model_copy, tested));
        EXPECT_EQ(recorder.recorded(), expected);

        // The copied model has to be attached before the copy is encoded again, so that the second
        // encoding reads the copied coefficients.
        copy.model = std::make_shared<const SystemModel>(model_copy);
        EXPECT_EQ(bytes_of(copy, bindings), expected);
        // From here on the fields are compared directly, since a loss in any that the encoding
        // omits or flattens would leave the bytes equal.
        EXPECT_EQ(model_copy.time_domain, authored.model->time_domain);
        EXPECT_EQ(copy.information, authored.information);
        EXPECT_TRUE(copy.initial == authored.initial);
        EXPECT_TRUE(copy.controls == authored.controls);
        EXPECT_TRUE(copy.states == authored.states);
        EXPECT_TRUE(copy.external == authored.external);
        // The sizes are asserted, not just expected, because the loops below index both lists with
        // the same counter.
        ASSERT_EQ(model_copy.observation.size(), authored.model->observation.size());
        for (std::size_t c = 0; c < model_copy.observation.size(); ++c) {
            const auto& copied = model_copy.observation[c].schedule;
            const auto& original = authored.model->observation[c].schedule;
            ASSERT_EQ(copied.size(), original.size());
            for (std::size_t s = 0; s < copied.size(); ++s) {
                EXPECT_EQ(copied[s].measurement, original[s].measurement);
                EXPECT_EQ(copied[s].availability, original[s].availability);
                EXPECT_EQ(copied[s].input_stage, original[s].input_stage);
            }
        }
    }
}

// Temporal bounds are written in batches; wherever the gate falls, the encoding either fits
// exactly or stops with the limit's message, having written a prefix of the full encoding.
TEST(ResolvedCopy, BoundsMeetTheGateWhereverItFalls) {
    ProblemDeclaration declaration = integrator_problem();
    // The three rows carry the three shapes of interval: both ends given, only an upper end, and
    // no end at all. The limit thus falls inside bounds of different content as the room grows.
    declaration.temporal = TemporalDeclaration{{3, 5, {0, 1, 2, 3}, {0, 1, 4}, {1.0, 1.0, 1.0}},
                                               {Interval{-1.0, 1.0}, Interval{{}, 2.0}, Interval{}}};
    const std::vector<std::uint8_t> full = bytes_of(declaration, {});
    // Each room from 0 to the full length is tried, so the limit falls once at every byte of the
    // encoding, including fields before and after the bounds.
    for (std::uint64_t room = 0; room <= full.size(); ++room) {
        SCOPED_TRACE(room);
        // Starting the count at the maximum less `room` leaves exactly `room` bytes, without
        // hashing anything near the real limit.
        detail::ByteRecorder recorder = detail::ByteRecorder::starting_at_count(sha256_max_bytes - room);
        const bool fits = detail::encode_problem(recorder, declaration, {});
        // Only the last round may succeed: with a full length of N, a room of N - 1 must still be
        // refused.
        EXPECT_EQ(fits, room == full.size());
        if (!fits) {
            expect_diagnostic(recorder.diagnostic(), DiagnosticCode::invalid_argument, "problem.identity.length",
                              "canonical problem exceeds SHA-256 byte count");
        }
        const std::vector<std::uint8_t>& written = recorder.recorded();
        // This bound also guards the next line: room never exceeds full.size(), so std::equal
        // cannot read past the end of `full`.
        ASSERT_LE(written.size(), room);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), full.begin()));
    }
}

// Every validated piece keeps the numbers of the resolved copy: one copy of the declaration,
// not two, and none of them the author's.
TEST(ResolvedCopy, IsSharedByEveryValidatedPiece) {
    const ProblemDeclaration authored = rich_problem();
    const ResolvedProblem resolved = resolve_ok(authored, stage_product_request());
    ASSERT_TRUE(resolved);
    const ProblemDeclaration& copy = declaration(resolved);
    // Gives the address of a matrix's values, so that the checks below compare storage and not
    // numbers. If the view holds another alternative, std::get throws and the test fails.
    const auto data_of = [](const numeric::MatrixHandle& m) { return std::get<0>(m.view()).data; };

    // The two checks belong together: the first shows that the validated model reads the copy's
    // list, the second that this list is not the author's own.
    EXPECT_EQ(model(resolved).state_times().data(), copy.state_times.data());
    EXPECT_NE(copy.state_times.data(), authored.state_times.data());
    const auto& stages = std::get<std::vector<DynamicsCoefficients>>(copy.model->dynamics.coefficients);
    for (std::uint64_t k = 0; k < 2; ++k) {
        // find_stage answers with a pointer, which is asserted non-null before the matrices behind
        // it are read.
        const zkt::model::StageDynamics* stage = model(resolved).find_stage(k);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(data_of(stage->A), stages[k].A.values.data());
        EXPECT_EQ(data_of(stage->B), stages[k].B.values.data());
        EXPECT_EQ(data_of(stage->E), stages[k].E.values.data());
        EXPECT_EQ(stage->offset.values().data(), stages[k].offset.data());
    }
    // Channel 0 is the one whose samples share a single coefficient set, so both variants can be
    // read as one set; channel 1 holds a list instead.
    const auto& sensor = std::get<ObservationCoefficients>(copy.model->observation[0].coefficients);
    const auto& resolved_sensor =
        std::get<zkt::model::ResolvedObservationCoefficients>(model(resolved).observation()[0].coefficients);
    EXPECT_EQ(data_of(resolved_sensor.C), sensor.C.values.data());
    EXPECT_EQ(resolved_sensor.offset.values().data(), sensor.offset.data());

    const TemporalConstraints& rows = *constraints(resolved)->temporal;
    // The row matrix stays in sparse form, so its offsets, indices and values are three arrays,
    // each of which must be the copy's own.
    const numeric::CsrView csr = std::get<numeric::CsrView>(rows.matrix.view());
    EXPECT_EQ(csr.offsets.data(), copy.temporal->matrix.offsets.data());
    EXPECT_EQ(csr.indices.data(), copy.temporal->matrix.indices.data());
    EXPECT_EQ(csr.values.data(), copy.temporal->matrix.values.data());
    EXPECT_EQ(rows.bounds.get(), &copy.temporal->bounds);

    // These compare the addresses of whole members. Equal values held in a second object would
    // fail here, even if the two objects compared equal.
    EXPECT_EQ(&constraints(resolved)->states, &copy.states);
    EXPECT_EQ(&controls(resolved)->declaration, &copy.controls);
    EXPECT_EQ(&initial(resolved)->declaration, &copy.initial);
    EXPECT_EQ(&external(resolved)->declaration, &copy.external);

    const auto& quadratic = std::get<optimization::QuadraticDeclaration>(copy.objective);
    const auto& terms = std::get<optimization::QuadraticTerms>(objective(resolved)->terms);
    EXPECT_EQ(data_of(terms.quadratic), quadratic.quadratic.values.data());
    EXPECT_EQ(terms.linear.values().data(), quadratic.linear.data());
}

// After resolution the author may change or drop every part of the declaration: the resolved
// problem, its identity and every read of its pieces stay as they were.
TEST(ResolvedCopy, OwesNothingToTheAuthorsDeclaration) {
    auto authored = std::make_unique<ProblemDeclaration>(rich_problem());
    // The test keeps a non-const pointer to the very model the declaration refers to, so later
    // writes through it change what the author's declaration sees.
    auto authored_model = std::make_shared<SystemModel>(*authored->model);
    authored->model = authored_model;
    const ResolvedProblem resolved = resolve_ok(*authored, stage_product_request());
    ASSERT_TRUE(resolved);
    const std::string id = identity(resolved);
    const std::vector<std::uint8_t> encoded = bytes_of(declaration(resolved), {});
    // Reads through the resolved problem afresh on each call and returns plain doubles: 12 from
    // the two stages, 3 single values and 3 state times, 18 in all.
    const auto reads = [&] {
        std::vector<double> out;
        for (std::uint64_t k = 0; k < 2; ++k) {
            const zkt::model::StageDynamics& stage = *model(resolved).find_stage(k);
            for (std::uint64_t i = 0; i < 2; ++i) {
                out.push_back(stage.A.at(i, 0));
                out.push_back(stage.A.at(i, 1));
                out.push_back(stage.offset.at(i));
            }
        }
        // Row 1 stores one entry, 2.0 in column 7, which is u1 in the layout of z.
        out.push_back(constraints(resolved)->temporal->matrix.at(1, 7));
        // Row 0 is bounded by [-1, 1], so its lower end exists; row 1 has none, and dereferencing
        // that would be undefined.
        out.push_back(*constraints(resolved)->temporal->bounds->at(0).lower);
        out.push_back(std::get<optimization::QuadraticTerms>(objective(resolved)->terms).quadratic.at(0, 0));
        out.insert(out.end(), model(resolved).state_times().begin(), model(resolved).state_times().end());
        return out;
    };
    const std::vector<double> before = reads();

    // Every list the author holds is overwritten, then everything is dropped.
    for (auto& stage : std::get<std::vector<DynamicsCoefficients>>(authored_model->dynamics.coefficients)) {
        std::fill(stage.A.values.begin(), stage.A.values.end(), 9.0);
        std::fill(stage.offset.begin(), stage.offset.end(), 9.0);
    }
    std::fill(authored->state_times.begin(), authored->state_times.end(), 9.0);
    std::fill(authored->temporal->matrix.values.begin(), authored->temporal->matrix.values.end(), 9.0);
    authored->temporal->bounds[0] = Interval{9.0, 9.0};
    std::get<PointInitial>(authored->initial).coordinates[0] = 9.0;
    std::get<optimization::QuadraticDeclaration>(authored->objective).quadratic.values[0] = 9.0;
    // The model goes only when both of its owners are gone, this pointer and the declaration's.
    // The overwriting above exposes shared ownership, while dropping the objects matters for
    // pieces that would merely point into them.
    authored_model.reset();
    authored.reset();

    EXPECT_EQ(identity(resolved), id);
    EXPECT_EQ(bytes_of(declaration(resolved), {}), encoded);
    EXPECT_EQ(reads(), before);
    // The initial point is not among the values collected by `reads`, so its overwritten
    // coordinate is checked here.
    EXPECT_EQ(std::get<PointInitial>(initial(resolved)->declaration).coordinates[0], 0.5);
}

// Long lists are tested for finiteness while they are copied; one holding a NaN or an
// infinity is refused with the diagnostic a short one gets, in the same step order.
TEST(ResolvedCopy, RefusesNonfiniteValuesInLongListsAsInShortOnes) {
    constexpr std::uint64_t n = 20;  // A holds 400 values, the objective 20 x 20 more
    const auto long_problem = [] {
        SystemModel model;
        model.state_dimension = n;
        model.control_dimension = 1;
        std::vector<double> identity_matrix(n * n, 0.0);
        // Entry (i, i) of a flat n x n list sits at i * n + i: for i = 2 that is 42, and the last
        // one is 399.
        for (std::uint64_t i = 0; i < n; ++i) identity_matrix[i * n + i] = 1.0;
        // With no external inputs E has zero columns, yet it keeps its n rows.
        model.dynamics.coefficients = DynamicsCoefficients{dense(n, n, identity_matrix), dense(n, 1, std::vector<double>(n, 1.0)),
                                                           dense(n, 0, {}), std::vector<double>(n, 0.0)};
        ProblemDeclaration declaration;
        declaration.model = std::make_shared<const SystemModel>(std::move(model));
        declaration.state_times = {0.0, 1.0};
        declaration.initial = PointInitial{std::vector<double>(n, 0.0)};
        declaration.controls = ContinuousControls{{UnconstrainedDomain{1}}};
        declaration.states = {UnconstrainedDomain{n}, UnconstrainedDomain{n}};
        // One row over all 2n + 1 coordinates of z, and 300 stored entries over 300 rows.
        numeric::CsrMatrixDeclaration rows{300, 2 * n + 1, {0}, {}, {}};
        // Each row stores a single 0.5, with columns wrapping after 41: row 41 is back at column 0
        // and row 299 lands on column 12. The offsets start with 0 and gain one per row, ending at
        // 300.
        for (std::uint64_t r = 0; r < 300; ++r) {
            rows.indices.push_back(r % (2 * n + 1));
            rows.values.push_back(0.5);
            rows.offsets.push_back(r + 1);
        }
        declaration.temporal = TemporalDeclaration{rows, std::vector<Interval>(300, Interval{-1.0, 1.0})};
        declaration.objective = optimization::ResidualDeclaration{dense(n, n, identity_matrix), std::vector<double>(n, 0.0)};
        return declaration;
    };
    // The unchanged problem must resolve, so that each refusal below can only come from the value
    // its case plants.
    ASSERT_TRUE(resolve_ok(long_problem(), stage_product_request()));

    struct Case {
        std::string name;
        std::function<void(ProblemDeclaration&)> change;
        Rejection expected;
    };
    const auto set_last_A = [](ProblemDeclaration& d, double value) {
        // The model is const behind its pointer, so it is copied, changed and put back. The last
        // of the 400 values is used, which a check that stopped early would miss.
        SystemModel model = *d.model;
        std::get<DynamicsCoefficients>(model.dynamics.coefficients).A.values.back() = value;
        d.model = std::make_shared<const SystemModel>(std::move(model));
    };
    // Each case expects the field and message of the step that owns the bad list, and the
    // single-fault cases plant it in the list's last entry, 299 or 399.
    const std::vector<Case> cases = {
        {"NaN in A, before the NaN in the objective",
         [&](ProblemDeclaration& d) {
             set_last_A(d, std::numeric_limits<double>::quiet_NaN());
             // A second fault at the very start of the objective map. The expected diagnostic is
             // still the one for the dynamics, which shows that the model is judged first.
             std::get<optimization::ResidualDeclaration>(d.objective).map.values[0] = inf;
         },
         {DiagnosticCode::invalid_argument, "model.dynamics.coefficients",
          "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage"}},
        {"infinity in the temporal values",
         [](ProblemDeclaration& d) { d.temporal->matrix.values[299] = -inf; },
         {DiagnosticCode::invalid_argument, "problem.temporal.shape", "CSR values must be finite doubles."}},
        {"infinity in the objective map",
         [](ProblemDeclaration& d) { std::get<optimization::ResidualDeclaration>(d.objective).map.values[399] = inf; },
         {DiagnosticCode::invalid_argument, "numeric.values", "Numeric coefficients must be finite doubles."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a newly built problem, so no planted value carries over to the
        // next.
        ProblemDeclaration declaration = long_problem();
        c.change(declaration);
        const auto result = resolve_problem(declaration, stage_product_request());
        expect_diagnostic(diagnostic_of(result), c.expected.code, c.expected.field, c.expected.message);
    }
}

// A problem every intake step accepts but whose encoding stops (a vertex hull 2^60 columns
// wide, written expanded) fails at the identity step; had an intake step failed, that step's
// diagnostic would come first, as it always does.
TEST(ResolvedCopy, AStoppedEncodingIsReportedAfterEveryIntakeStep) {
    // At eight bytes a double, one expanded row of 2^60 entries takes 2^63 bytes, beyond the 2^61
    // that SHA-256's 64-bit length in bits can express.
    constexpr std::uint64_t wide = std::uint64_t{1} << 60;
    const auto wide_problem = [](std::uint64_t objective_columns) {
        SystemModel model;
        model.state_dimension = wide;
        model.dynamics.coefficients = std::vector<DynamicsCoefficients>{};  // T = 0: no transition
        // The offsets {0, 0} describe one row without stored entries, so the matrix takes almost
        // no memory despite its width. The next one has no rows and hence a single offset.
        const auto V = numeric::make_csr_matrix({1, wide, {0, 0}, {}, {}});
        const auto R = numeric::make_csr_matrix({0, wide, {0}, {}, {}});
        const auto hull = sets::make_vertex_hull(sets::SetMetadata{"wide", wide, {}},
                                                 sets::VertexHullData{std::get<0>(V), std::get<0>(R)});
        ProblemDeclaration declaration;
        declaration.model = std::make_shared<const SystemModel>(std::move(model));
        // With no transition there is one state time, one state domain and no control domain.
        declaration.state_times = {0.0};
        declaration.initial = SetValuedInitial{UnconstrainedDomain{wide}, Quantifier::universal};
        declaration.controls = ContinuousControls{};
        declaration.states = {SetDomain{sets::make_handle(std::get<0>(hull))}};
        // The map has no rows and stores nothing; only its column count matters, and the two
        // checks below vary just that.
        declaration.objective = optimization::ResidualDeclaration{dense(0, objective_columns, {}), {}};
        return declaration;
    };
    // The objective's width equals the state dimension, so intake passes and the stopped encoding
    // is what gets reported.
    expect_diagnostic(diagnostic_of(resolve_problem(wide_problem(wide), stage_product_request())),
                      DiagnosticCode::invalid_argument, "problem.identity.length", "canonical matrix width overflow");
    // One column fewer breaks the objective step. The hull still cannot be encoded, yet the
    // objective's diagnostic is the one returned.
    expect_diagnostic(diagnostic_of(resolve_problem(wide_problem(wide - 1), stage_product_request())),
                      DiagnosticCode::invalid_argument, "problem.objective.dimension",
                      "terminal objective dimension must match state dimension");
}

// ---- a declaration taken over (the library's own resolution of a file it has read) -------------

// Where the declaration's lists keep their numbers, to tell a list moved from one copied.
struct ListAddresses {
    const double* state_times;
    const Domain* states;
    const double* temporal_values;
    const Interval* temporal_bounds;

    static ListAddresses of(const ProblemDeclaration& d) {
        return {d.state_times.data(), d.states.data(), d.temporal ? d.temporal->matrix.values.data() : nullptr,
                d.temporal ? d.temporal->bounds.data() : nullptr};
    }
    friend bool operator==(const ListAddresses&, const ListAddresses&) = default;
};

// Taking the declaration over gives what copying it gives (identity, authored identity, the
// resolved declaration's encoding), and the resolved problem keeps the declaration's own lists
// and model, not copies.
TEST(TakenOver, ResolvesAsACopyWouldWithTheAuthorsOwnLists) {
    std::vector<ProblemDeclaration> problems = other_problems();
    problems.push_back(rich_problem());
    const std::vector<ContentBinding> bindings = {{"sem", content_bytes({1, 2}, 3), "kept out"}};
    for (ProblemDeclaration& authored : problems) {
        SCOPED_TRACE(authored.objective.index());
        const ResolvedProblem copied = resolve_ok(authored, stage_product_request(bindings));
        ASSERT_TRUE(copied);
        const ListAddresses lists = ListAddresses::of(authored);
        const std::shared_ptr<const SystemModel> authored_model = authored.model;

        auto taken = detail::resolve_taking_over(authored, stage_product_request(bindings));
        ASSERT_EQ(taken.index(), 0u);
        const ResolvedProblem& resolved = std::get<0>(taken);
        EXPECT_EQ(identity(resolved), identity(copied));
        EXPECT_EQ(authored_identity(resolved), authored_identity(copied));
        EXPECT_EQ(declaration(resolved).identity, identity(resolved));
        EXPECT_EQ(bytes_of(declaration(resolved), bindings), bytes_of(declaration(copied), bindings));

        EXPECT_EQ(ListAddresses::of(declaration(resolved)), lists);
        EXPECT_EQ(model(resolved).state_times().data(), lists.state_times);
        EXPECT_EQ(constraints(resolved)->states.data(), lists.states);
        EXPECT_EQ(declaration(resolved).model, authored_model);
        // What is left behind holds nothing.
        EXPECT_TRUE(authored.state_times.empty());
        EXPECT_TRUE(authored.states.empty());
        EXPECT_FALSE(authored.model);
    }
}

// A refusal at any step gives the declaration back as it was given: the same lists in the same
// places (moved back, not copied), the author's identity text and model record, and the same
// refusal when it is resolved again.
TEST(TakenOver, ARefusalGivesTheDeclarationBackAsItWas) {
    struct Case {
        std::string name;
        std::function<void(ProblemDeclaration&, PublicationRequest&)> change;
        Rejection expected;
    };
    const std::vector<Case> cases = {
        {"an undeclared uncertainty structure (before anything is taken)",
         [](ProblemDeclaration&, PublicationRequest& r) { r.uncertainty_structure = UncertaintyStructure::undeclared; },
         {DiagnosticCode::invalid_argument, "problem.uncertainty.structure",
          "explicit stage-product and uncoupled initial/external intake is required"}},
        {"a state stage too few",
         [](ProblemDeclaration& d, PublicationRequest&) { d.states.pop_back(); },
         {DiagnosticCode::invalid_argument, "problem.states.stages", "State constraints must have T+1 entries."}},
        {"an infinity in the temporal values",
         [](ProblemDeclaration& d, PublicationRequest&) { d.temporal->matrix.values[2] = -inf; },
         {DiagnosticCode::invalid_argument, "problem.temporal.shape", "CSR values must be finite doubles."}},
        {"an objective of the wrong dimension",
         [](ProblemDeclaration& d, PublicationRequest&) {
             d.objective = optimization::LinearDeclaration{{1.0, 2.0, 3.0}, 0.0};
         },
         {DiagnosticCode::invalid_argument, "problem.objective.dimension",
          "terminal objective dimension must match state dimension"}},
        {"an adversary without its binding",
         [](ProblemDeclaration& d, PublicationRequest&) {
             d.external = AdversarialExternal{{UnconstrainedDomain{1}, UnconstrainedDomain{1}}, Quantifier::existential,
                                              "absent"};
         },
         {DiagnosticCode::unsupported, "problem.external.semantics_reference",
          "adversarial semantics require a binding to resolved content bytes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProblemDeclaration authored = rich_problem();
        PublicationRequest request = stage_product_request();
        c.change(authored, request);
        const ProblemDeclaration before = authored;
        const ListAddresses lists = ListAddresses::of(authored);
        const std::shared_ptr<const SystemModel> authored_model = authored.model;

        const auto refused = detail::resolve_taking_over(authored, request);
        expect_diagnostic(diagnostic_of(refused), c.expected.code, c.expected.field, c.expected.message);
        EXPECT_EQ(ListAddresses::of(authored), lists);
        EXPECT_EQ(authored.model, authored_model);
        EXPECT_EQ(authored.identity, before.identity);
        EXPECT_EQ(authored.state_times, before.state_times);
        EXPECT_TRUE(authored.states == before.states);
        EXPECT_TRUE(authored.controls == before.controls);
        EXPECT_TRUE(authored.initial == before.initial);
        EXPECT_TRUE(authored.external == before.external);
        EXPECT_EQ(authored.temporal->bounds, before.temporal->bounds);
        EXPECT_EQ(authored.temporal->matrix.values, before.temporal->matrix.values);
        EXPECT_EQ(authored.objective.index(), before.objective.index());
        expect_diagnostic(diagnostic_of(resolve_problem(authored, request)), c.expected.code, c.expected.field,
                          c.expected.message);
    }
}

// The declaration's own long lists are tested for finiteness while they are hashed where they
// lie: one holding a NaN is refused as a copied one is, and one that is finite resolves.
TEST(TakenOver, TestsLongListsWhereTheyLie) {
    constexpr std::uint64_t T = 300;
    const auto long_problem = [](double time_at_end) {
        ProblemDeclaration declaration = integrator_problem();
        declaration.state_times.resize(T + 1);
        for (std::uint64_t k = 0; k <= T; ++k) declaration.state_times[k] = static_cast<double>(k);
        declaration.state_times.back() = time_at_end;
        declaration.controls = ContinuousControls{std::vector<Domain>(T, UnconstrainedDomain{1})};
        declaration.states = std::vector<Domain>(T + 1, UnconstrainedDomain{1});
        return declaration;
    };
    ProblemDeclaration finite = long_problem(static_cast<double>(T));
    EXPECT_EQ(detail::resolve_taking_over(finite, stage_product_request()).index(), 0u);
    ProblemDeclaration authored = long_problem(nan);
    const auto copied = resolve_problem(authored, stage_product_request());
    const auto taken = detail::resolve_taking_over(authored, stage_product_request());
    const Diagnostic& expected = diagnostic_of(copied);
    expect_diagnostic(diagnostic_of(taken), expected.code, expected.field, expected.message);
}

// The encoder that hashes a declaration where it lies writes the very bytes of the plain one.
TEST(TakenOver, TheInPlaceEncoderWritesTheSameBytes) {
    std::vector<ProblemDeclaration> problems = other_problems();
    problems.push_back(rich_problem());
    for (const ProblemDeclaration& authored : problems) {
        detail::ByteRecorder recorder;
        numeric::detail::FiniteRuns tested;
        ASSERT_TRUE(detail::encode_in_place(recorder, authored, {}, tested));
        EXPECT_EQ(recorder.recorded(), bytes_of(authored, {}));
    }
}

}  // namespace
}  // namespace zkt::problem::test
