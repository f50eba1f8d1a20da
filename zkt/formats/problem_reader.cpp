// Reading "zkt.problem/1" documents.

#include <zkt/formats/detail/content.hpp>
#include <zkt/formats/detail/enum_names.hpp>
#include <zkt/formats/detail/field_path.hpp>
#include <zkt/formats/detail/shared_handles.hpp>
#include <zkt/formats/detail/shared_reads.hpp>
#include <zkt/formats/problem_file.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/problem/box.hpp>
#include <zkt/sets/sets.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::formats {
namespace {

using detail::bit;
using detail::bits;
using detail::JsonReader;
using detail::named;
namespace json = detail::json;
using Step = JsonReader::Step;

// The members of each kind of object, by name.
enum class MatrixKey { rows, cols, values, offsets, columns };
constexpr auto matrix_keys = named<MatrixKey>("rows", "cols", "values", "offsets", "columns");
constexpr auto dense_keys = bits(MatrixKey::rows, MatrixKey::cols, MatrixKey::values);
constexpr auto csr_keys = dense_keys | bits(MatrixKey::offsets, MatrixKey::columns);

// The representations come last, from h_polyhedron on.
enum class SetKey {
    id, dimension, labels, affine_dimension, h_polyhedron, vertex_hull, empty_set, whole_space, single_point, box
};
constexpr auto set_keys = named<SetKey>("id", "dimension", "labels", "affine_dimension", "h_polyhedron",
                                        "vertex_hull", "empty_set", "whole_space", "single_point", "box");
enum class BoxKey { lower, upper };
constexpr auto box_keys = named<BoxKey>("lower", "upper");
enum class ClaimKey { value, kind, support };
constexpr auto claim_keys = named<ClaimKey>("value", "kind", "support");
enum class HKey { H, h, A, b };
constexpr auto h_keys = named<HKey>("H", "h", "A", "b");
enum class HullKey { vertices, rays };
constexpr auto hull_keys = named<HullKey>("vertices", "rays");
enum class DomainKind { empty, unconstrained, point, set };
constexpr auto domain_kinds = named<DomainKind>("empty", "unconstrained", "point", "set");

enum class DynamicsKey { A, B, E, offset };
constexpr auto dynamics_keys = named<DynamicsKey>("A", "B", "E", "offset");
enum class ObservationKey { C, Du, Dw, F, offset };
constexpr auto observation_keys = named<ObservationKey>("C", "Du", "Dw", "F", "offset");
enum class PositionKey { stage, phase };
constexpr auto position_keys = named<PositionKey>("stage", "phase");
enum class SampleKey { state_stage, measurement, availability, input_stage };
constexpr auto sample_keys = named<SampleKey>("state_stage", "measurement", "availability", "input_stage");
enum class ChannelKey { coefficients, schedule };
constexpr auto channel_keys = named<ChannelKey>("coefficients", "schedule");
enum class ModelKey { state_dimension, control_dimension, external_dimension, time_domain, dynamics, observation };
constexpr auto model_keys = named<ModelKey>("state_dimension", "control_dimension", "external_dimension",
                                            "time_domain", "dynamics", "observation");

enum class InitialKind { point, set_valued };
constexpr auto initial_kinds = named<InitialKind>("point", "set_valued");
enum class SetValuedKey { domain, quantifier };
constexpr auto set_valued_keys = named<SetValuedKey>("domain", "quantifier");
enum class CatalogueKey { dimension, actions };
constexpr auto catalogue_keys = named<CatalogueKey>("dimension", "actions");
enum class ControlsKind { continuous, finite, mixed };
constexpr auto controls_kinds = named<ControlsKind>("continuous", "finite", "mixed");
enum class ControlsKey { stages, catalogue };
constexpr auto controls_keys = named<ControlsKey>("stages", "catalogue");
enum class TemporalKey { matrix, bounds };
constexpr auto temporal_keys = named<TemporalKey>("matrix", "bounds");
enum class End { lower, upper };
constexpr auto ends = named<End>("lower", "upper");
enum class ExternalKind { known, set_valued, adversarial };
constexpr auto external_kinds = named<ExternalKind>("known", "set_valued", "adversarial");
enum class ExternalKey { stages, quantifier, semantics_reference };
constexpr auto external_keys = named<ExternalKey>("stages", "quantifier", "semantics_reference");
enum class ObjectiveKind { linear, quadratic, residual };
constexpr auto objective_kinds = named<ObjectiveKind>("linear", "quadratic", "residual");
enum class LinearKey { coefficients, offset };
constexpr auto linear_keys = named<LinearKey>("coefficients", "offset");
enum class QuadraticKey { quadratic, linear, offset };
constexpr auto quadratic_keys = named<QuadraticKey>("quadratic", "linear", "offset");
enum class ResidualKey { map, target };
constexpr auto residual_keys = named<ResidualKey>("map", "target");
enum class PolicyKey { assurance, absolute_tolerance, relative_tolerance };
constexpr auto policy_keys = named<PolicyKey>("assurance", "absolute_tolerance", "relative_tolerance");
enum class BindingKey { key, remark, base64, path };
constexpr auto binding_keys = named<BindingKey>("key", "remark", "base64", "path");
enum class StageCostsKey { blocks, history };
constexpr auto stage_costs_keys = named<StageCostsKey>("blocks", "history");
enum class BlockKey { Q, R, S, q, r, c };
constexpr auto block_keys = named<BlockKey>("Q", "R", "S", "q", "r", "c");
enum class HistoryKey { D, t, g, c };
constexpr auto history_keys = named<HistoryKey>("D", "t", "g", "c");
enum class LabelsKey { states, controls, sets, temporal, history };
constexpr auto labels_keys = named<LabelsKey>("states", "controls", "sets", "temporal", "history");
enum class RowsKey { inequalities, equalities };
constexpr auto rows_keys = named<RowsKey>("inequalities", "equalities");
enum class ProblemKey {
    format, identity, uncertainty_structure, objective_policy, model, state_times, sets, initial, controls, states,
    temporal, external, information, objective, stage_costs, content, labels
};
constexpr auto problem_keys =
    named<ProblemKey>("format", "identity", "uncertainty_structure", "objective_policy", "model", "state_times",
                      "sets", "initial", "controls", "states", "temporal", "external", "information", "objective",
                      "stage_costs", "content", "labels");

template <class T>
T value_or_fail(JsonReader& reader, Result<T> result) {
    if (result.index() != 0) {
        reader.validation_error(std::get<1>(result));
    }
    return std::get<0>(std::move(result));
}

// Row counts of one set, for checking its row labels.
struct SetRows {
    bool h_polyhedron = false;
    std::uint64_t inequalities = 0;
    std::uint64_t equalities = 0;
};

SetRows rows_of(const sets::detail::Storage& storage) {
    if (const auto* h = std::get_if<sets::HPolyhedronData>(&storage.representation)) {
        return SetRows{true, h->H.rows(), h->A.rows()};
    }
    return SetRows{};
}

class ProblemReader {
public:
    ProblemReader(JsonReader& reader, std::filesystem::path base) : r_(&reader), base_(std::move(base)) {}

    // Fills `file`, which must stay where it is until deferred arrays are read.
    void read(json::value& root, ProblemFile& file);

private:
    // Matrices.
    // Dense and CSR declarations are filled in place: the reader may still be filling their
    // values after it has moved on (see JsonReader::numbers).
    void dense_rows(json::value& value, numeric::DenseMatrixDeclaration& matrix);
    void dense_matrix(json::value& value, numeric::DenseMatrixDeclaration& matrix);
    void csr_matrix(json::value& value, numeric::CsrMatrixDeclaration& matrix);
    // Reads a matrix object's members (offsets and columns only when given where to put them);
    // returns the set of matrix_keys seen.
    std::uint64_t matrix_object(json::value& value, std::uint64_t& rows, std::uint64_t& cols,
                                std::vector<double>& values, std::vector<std::uint64_t>* offsets,
                                std::vector<std::uint64_t>* columns);
    // `without_rows`: written as [], to take the shape 0 x dimension.
    numeric::MatrixHandle set_matrix(json::value& value, bool& without_rows);
    // The matrix of no rows and `dimension` columns, and the vector of no values: one of each,
    // which every set that has none shares (a file may hold a set for every stage).
    numeric::MatrixHandle rows_of_none(std::uint64_t dimension);
    numeric::VectorHandle no_values();
    // A set's dense matrix, or the one made before with the same numbers (see SharedHandles).
    numeric::MatrixHandle shared_dense(const numeric::DenseMatrixDeclaration& matrix);
    numeric::VectorHandle vector_handle(json::value& value);

    // Sets and domains.
    sets::SetHandle set(json::value& value);
    sets::StoragePtr set_storage(json::value& value);
    // A box's ends: a number, or null for an open end (`open`, the infinity on its side).
    void box_ends(json::value& value, std::vector<double>& out, double open);
    // The box's refusal, at the end or list of ends its field names.
    [[noreturn]] void box_error(const Diagnostic& diagnostic);
    void domain(json::value& value, problem::Domain& out);
    void domains(json::value& value, std::vector<problem::Domain>& out);
    // A list cut out of a skeleton (of domains, or the sets of "sets"), read a piece at a time,
    // `each` called on every element in order. Any fault sends the document down the ordinary
    // path, which places it (so a piece's reader needs no pointer).
    template <class Each>
    void list_pieces(const detail::DomainList& list, Each&& each);
    void set_reference(json::value& value, problem::Domain& out);
    void shared_sets(json::value& value);
    void shared_set(json::value& element);

    // The model.
    void model(json::value& value, SystemModel& out);
    void coefficients(json::value& value, model::DynamicsCoefficients& out);
    void channel(json::value& value, model::ObservationChannel& out);
    void observation_coefficients(json::value& value, model::ObservationCoefficients& out);
    void sample(json::value& value, model::ObservationSample& out);
    model::EventPosition position(json::value& value);

    // The rest of the declaration.
    void initial(json::value& value, problem::InitialDeclaration& out);
    void controls(json::value& value, problem::ControlsDeclaration& out);
    void catalogue(json::value& value, problem::Catalogue& out);
    void temporal(json::value& value, problem::TemporalDeclaration& out);
    void external(json::value& value, std::optional<problem::ExternalDeclaration>& out);
    void objective(json::value& value, optimization::ObjectiveDeclaration& out);
    void stage_costs(json::value& value, problem::StageCostsDeclaration& out);
    void stage_cost_block(json::value& value, problem::StageCostBlock& out);
    void history_cost(json::value& value, problem::HistoryLeastSquares& out);
    optimization::ObjectivePolicy policy(json::value& value);
    void content(json::value& value, ProblemFile& file);
    void labels(json::value& value, Labels& out);

    // After the document: pending set references, then the labels against what they name.
    void resolve_references();
    void check_labels(const ProblemFile& file);
    void check_count(const std::vector<std::string>& names, std::uint64_t expected, std::string_view what,
                     const char* at);

    JsonReader* r_;  // the reader of the document, or of the piece of a list being read
    std::filesystem::path base_;
    // Sets of "sets", by id (a view of the id the storage holds), once that member has been
    // read. A domain naming one gets a handle made of it then, as an inline set does.
    std::map<std::string_view, sets::StoragePtr, std::less<>> table_;
    bool table_read_ = false;
    struct Reference {
        problem::Domain* domain;
        std::string id;
        std::string pointer;
        const char* at;
    };
    std::vector<Reference> pending_;
    std::map<std::uint64_t, numeric::MatrixHandle> rows_of_none_;
    detail::SharedHandles shared_;
    numeric::VectorHandle no_values_;
    // Every set read, in the order read (their rows are found from them if labels name them).
    std::vector<const sets::detail::Storage*> read_sets_;
    const char* id_at_ = nullptr;  // the id of the set read last
    // Dense matrices written as [], which take the shape the problem gives them.
    std::vector<const numeric::DenseMatrixDeclaration*> without_rows_;
    // A matrix written as [] takes the shape rows x cols when that shape holds no numbers.
    void shape_without_rows(numeric::DenseMatrixDeclaration& matrix, std::uint64_t rows, std::uint64_t cols) const;
    void shape_model_without_rows(SystemModel& model) const;
    void shape_objective_without_rows(optimization::ObjectiveDeclaration& objective, std::uint64_t n) const;
    void shape_stage_costs_without_rows(problem::StageCostsDeclaration& costs, const SystemModel& model) const;
    // Where each list of labels begins, for errors about its length.
    struct LabelPlaces {
        const char* states = nullptr;
        const char* controls = nullptr;
        const char* temporal = nullptr;
        const char* history = nullptr;
        struct SetPlaces {
            const char* id = nullptr;
            const char* inequalities = nullptr;
            const char* equalities = nullptr;
        };
        std::map<std::string, SetPlaces, std::less<>> sets;
    };
    LabelPlaces label_places_;
    // Coefficient sets that gave no E, with their pointers, filled once n and p are known.
    struct MissingE {
        model::DynamicsCoefficients* set;
        std::string pointer;
        const char* at;
    };
    std::vector<MissingE> missing_e_;
    // The ids of the sets read as boxes.
    BoxIds boxes_;
};

// ----- matrices -----

std::uint64_t ProblemReader::matrix_object(json::value& value, std::uint64_t& rows, std::uint64_t& cols,
                                           std::vector<double>& values, std::vector<std::uint64_t>* offsets,
                                           std::vector<std::uint64_t>* columns) {
    // A dense object has rows, cols and values only; a CSR object offsets and columns too.
    const auto keys = matrix_keys.all().first(offsets != nullptr ? 5 : 3);
    return r_->members(value, keys, [&](std::size_t index, json::value& member) {
        switch (static_cast<MatrixKey>(index)) {
        case MatrixKey::rows:
            rows = r_->unsigned_integer(member);
            break;
        case MatrixKey::cols:
            cols = r_->unsigned_integer(member);
            break;
        case MatrixKey::values:
            r_->numbers(member, values);
            break;
        case MatrixKey::offsets:
            r_->unsigned_integers(member, *offsets);
            break;
        case MatrixKey::columns:
            r_->unsigned_integers(member, *columns);
            break;
        }
    });
}

void ProblemReader::shape_without_rows(numeric::DenseMatrixDeclaration& matrix, std::uint64_t rows,
                                       std::uint64_t cols) const {
    if ((rows == 0 || cols == 0) && std::find(without_rows_.begin(), without_rows_.end(), &matrix) != without_rows_.end()) {
        matrix.rows = rows;
        matrix.cols = cols;
    }
}

void ProblemReader::shape_model_without_rows(SystemModel& model) const {
    if (without_rows_.empty()) {
        return;
    }
    const std::uint64_t n = model.state_dimension;
    const std::uint64_t m = model.control_dimension;
    const std::uint64_t p = model.external_dimension;
    const auto dynamics = [&](model::DynamicsCoefficients& set) {
        shape_without_rows(set.A, n, n);
        shape_without_rows(set.B, n, m);
        shape_without_rows(set.E, n, p);
    };
    const auto observation = [&](model::ObservationCoefficients& set) {
        shape_without_rows(set.C, set.C.rows, n);
        const std::uint64_t r = set.C.rows;
        shape_without_rows(set.Du, r, m);
        shape_without_rows(set.Dw, r, p);
        shape_without_rows(set.F, r, set.F.cols);
    };
    if (auto* shared = std::get_if<model::DynamicsCoefficients>(&model.dynamics.coefficients)) {
        dynamics(*shared);
    } else {
        for (auto& set : std::get<std::vector<model::DynamicsCoefficients>>(model.dynamics.coefficients)) {
            dynamics(set);
        }
    }
    for (model::ObservationChannel& channel : model.observation) {
        if (auto* shared = std::get_if<model::ObservationCoefficients>(&channel.coefficients)) {
            observation(*shared);
        } else {
            for (auto& set : std::get<std::vector<model::ObservationCoefficients>>(channel.coefficients)) {
                observation(set);
            }
        }
    }
}

void ProblemReader::shape_objective_without_rows(optimization::ObjectiveDeclaration& objective,
                                                 std::uint64_t n) const {
    if (auto* quadratic = std::get_if<optimization::QuadraticDeclaration>(&objective)) {
        shape_without_rows(quadratic->quadratic, n, n);
    } else if (auto* residual = std::get_if<optimization::ResidualDeclaration>(&objective)) {
        shape_without_rows(residual->map, residual->target.size(), n);
    }
}

void ProblemReader::shape_stage_costs_without_rows(problem::StageCostsDeclaration& costs,
                                                   const SystemModel& model) const {
    if (without_rows_.empty() || !costs.blocks) {
        return;
    }
    const std::uint64_t n = model.state_dimension;
    const std::uint64_t m = model.control_dimension;
    const auto shape = [&](problem::StageCostBlock& block) {
        if (block.Q) shape_without_rows(*block.Q, n, n);
        if (block.R) shape_without_rows(*block.R, m, m);
        if (block.S) shape_without_rows(*block.S, n, m);
    };
    if (auto* shared = std::get_if<problem::StageCostBlock>(&*costs.blocks)) {
        shape(*shared);
    } else {
        for (problem::StageCostBlock& block : std::get<1>(*costs.blocks)) {
            shape(block);
        }
    }
}

void ProblemReader::dense_rows(json::value& value, numeric::DenseMatrixDeclaration& matrix) {
    // An empty list is read now, so that its shape, given later, is not overwritten.
    const bool without_rows = r_->is_empty_array(value);
    if (without_rows) {
        without_rows_.push_back(&matrix);
    } else if (r_->defer_rows(value, matrix)) {
        return;
    }
    matrix.values.clear();
    // Every number takes at least two bytes of the document.
    const std::uint64_t most = r_->limits().max_document_bytes / 2 + 1;
    std::uint64_t rows = 0;
    r_->elements(value, [&](std::uint64_t n) { rows = matrix.rows = n; }, [&](json::value& row, std::uint64_t index) {
        const char* at = r_->where(row);
        const std::size_t before = matrix.values.size();
        r_->elements(row, [&](json::value& element, std::uint64_t) { matrix.values.push_back(r_->number(element)); });
        const std::uint64_t length = matrix.values.size() - before;
        if (index == 0) {
            matrix.cols = length;
            matrix.values.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(most, length != 0 && rows > most / length ? most : rows * length)));
        } else if (length != matrix.cols) {
            r_->shape_error("this row has " + std::to_string(length) + " numbers; row 0 has " +
                               std::to_string(matrix.cols),
                           at);
        }
    });
}

void ProblemReader::dense_matrix(json::value& value, numeric::DenseMatrixDeclaration& matrix) {
    if (r_->type(value) == json::json_type::array) {
        dense_rows(value, matrix);
        return;
    }
    const char* at = r_->where(value);
    const auto seen = matrix_object(value, matrix.rows, matrix.cols, matrix.values, nullptr, nullptr);
    r_->require(seen, matrix_keys, dense_keys, at);
}

void ProblemReader::csr_matrix(json::value& value, numeric::CsrMatrixDeclaration& matrix) {
    const char* at = r_->where(value);
    const auto seen = matrix_object(value, matrix.rows, matrix.cols, matrix.values, &matrix.offsets, &matrix.indices);
    r_->require(seen, matrix_keys, csr_keys, at);
}

numeric::MatrixHandle ProblemReader::set_matrix(json::value& value, bool& without_rows) {
    without_rows = r_->is_empty_array(value);
    if (r_->type(value) == json::json_type::array) {
        numeric::DenseMatrixDeclaration matrix;
        dense_rows(value, matrix);
        return shared_dense(matrix);
    }
    // A dense object {rows, cols, values} or a CSR object, which adds offsets and columns.
    numeric::CsrMatrixDeclaration matrix;
    const char* at = r_->where(value);
    const auto seen = matrix_object(value, matrix.rows, matrix.cols, matrix.values, &matrix.offsets, &matrix.indices);
    if ((seen & bits(MatrixKey::offsets, MatrixKey::columns)) == 0) {
        r_->require(seen, matrix_keys, dense_keys, at);
        return shared_dense(numeric::DenseMatrixDeclaration{matrix.rows, matrix.cols, std::move(matrix.values)});
    }
    r_->require(seen, matrix_keys, csr_keys, at);
    return value_or_fail(*r_, numeric::make_csr_matrix(matrix));
}

numeric::MatrixHandle ProblemReader::shared_dense(const numeric::DenseMatrixDeclaration& matrix) {
    // A matrix equal to one made before is valid as that one was: the same handle does.
    if (auto shared = shared_.matrix(matrix.rows, matrix.cols, matrix.values)) {
        return *shared;
    }
    numeric::MatrixHandle made = value_or_fail(*r_, numeric::make_dense_matrix(matrix));
    shared_.keep(made);
    return made;
}

numeric::MatrixHandle ProblemReader::rows_of_none(std::uint64_t dimension) {
    if (const auto found = rows_of_none_.find(dimension); found != rows_of_none_.end()) {
        return found->second;
    }
    numeric::MatrixHandle none =
        value_or_fail(*r_, numeric::make_dense_matrix(numeric::DenseMatrixDeclaration{0, dimension, {}}));
    rows_of_none_.emplace(dimension, none);
    return none;
}

numeric::VectorHandle ProblemReader::no_values() {
    if (!no_values_) {
        no_values_ = value_or_fail(*r_, numeric::make_vector(numeric::VectorView{}));
    }
    return no_values_;
}

numeric::VectorHandle ProblemReader::vector_handle(json::value& value) {
    std::vector<double> values;
    r_->numbers(value, values);
    if (values.empty()) {
        return no_values();
    }
    // Numbers equal to ones made before are valid as those were: the same handle does.
    if (auto shared = shared_.vector(values)) {
        return *shared;
    }
    numeric::VectorHandle made = value_or_fail(*r_, numeric::make_vector(numeric::view_of(values)));
    shared_.keep(made);
    return made;
}

// ----- sets and domains -----

sets::SetHandle ProblemReader::set(json::value& value) { return sets::make_handle(set_storage(value)); }

sets::StoragePtr ProblemReader::set_storage(json::value& value) {
    // The set is made as soon as it is read, so its numbers are needed now.
    const JsonReader::Immediate immediate(*r_);
    sets::SetMetadata metadata;
    std::optional<sets::AffineDimensionClaim> claim;
    std::optional<SetKey> representation;  // h_polyhedron ... single_point
    numeric::MatrixHandle first;      // H or V
    numeric::VectorHandle first_vector;  // h or the point
    numeric::MatrixHandle second;     // A or R
    bool first_without_rows = false;
    bool second_without_rows = false;
    numeric::VectorHandle second_vector;  // b
    problem::BoxDeclaration box;
    const char* at = r_->where(value);
    const auto seen = r_->members(value, set_keys, [&](SetKey key, json::value& member) {
        if (key >= SetKey::h_polyhedron) {
            if (representation) {
                r_->shape_error("only one of \"h_polyhedron\", \"vertex_hull\", \"empty_set\", \"whole_space\", "
                               "\"single_point\" or \"box\" may be given",
                               r_->where(member));
            }
            representation = key;
        }
        switch (key) {
        case SetKey::id:
            id_at_ = r_->where(member);
            metadata.id = r_->text(member);
            break;
        case SetKey::dimension:
            metadata.ambient_dimension = r_->unsigned_integer(member);
            break;
        case SetKey::labels:
            r_->texts(member, metadata.labels);
            break;
        case SetKey::affine_dimension: {
            sets::AffineDimensionClaim made;
            const char* claim_at = r_->where(member);
            const auto claim_seen = r_->members(member, claim_keys, [&](ClaimKey part_key, json::value& part) {
                switch (part_key) {
                case ClaimKey::value:
                    made.affine_dimension = r_->unsigned_integer(part);
                    break;
                case ClaimKey::kind:
                    made.kind = r_->int32(part);
                    break;
                case ClaimKey::support:
                    made.support = detail::read_support(*r_, part);
                    break;
                }
            });
            r_->require(claim_seen, claim_keys, bits(ClaimKey::value, ClaimKey::kind), claim_at);
            claim = std::move(made);
            break;
        }
        case SetKey::h_polyhedron: {
            const char* h_at = r_->where(member);
            const auto h_seen = r_->members(member, h_keys, [&](HKey part_key, json::value& part) {
                switch (part_key) {
                case HKey::H:
                    first = set_matrix(part, first_without_rows);
                    break;
                case HKey::h:
                    first_vector = vector_handle(part);
                    break;
                case HKey::A:
                    second = set_matrix(part, second_without_rows);
                    break;
                case HKey::b:
                    second_vector = vector_handle(part);
                    break;
                }
            });
            r_->require(h_seen, h_keys, bits(HKey::H, HKey::h), h_at);
            break;
        }
        case SetKey::vertex_hull: {
            const char* v_at = r_->where(member);
            const auto v_seen = r_->members(member, hull_keys, [&](HullKey part_key, json::value& part) {
                if (part_key == HullKey::vertices) {
                    first = set_matrix(part, first_without_rows);
                } else {
                    second = set_matrix(part, second_without_rows);
                }
            });
            r_->require(v_seen, hull_keys, bits(HullKey::vertices), v_at);
            break;
        }
        case SetKey::empty_set:
        case SetKey::whole_space:
            r_->empty_object(member);
            break;
        case SetKey::single_point:
            first_vector = vector_handle(member);
            break;
        case SetKey::box: {
            constexpr double infinity = std::numeric_limits<double>::infinity();
            const char* box_at = r_->where(member);
            const auto box_seen = r_->members(member, box_keys, [&](BoxKey end, json::value& ends) {
                if (end == BoxKey::lower) {
                    box_ends(ends, box.lower, -infinity);
                } else {
                    box_ends(ends, box.upper, infinity);
                }
            });
            r_->require(box_seen, box_keys, bits(BoxKey::lower, BoxKey::upper), box_at);
            break;
        }
        }
    });
    r_->require(seen, set_keys, bits(SetKey::id, SetKey::dimension), at);
    if (!representation) {
        r_->shape_error("expected one representation: \"h_polyhedron\", \"vertex_hull\", \"empty_set\", "
                       "\"whole_space\", \"single_point\" or \"box\"",
                       at);
    }
    const std::uint64_t dimension = metadata.ambient_dimension;
    const auto no_rows = [&] { return rows_of_none(dimension); };
    if (first_without_rows) {
        first = no_rows();
    }
    if (second_without_rows) {
        second = no_rows();
    }
    Result<sets::StoragePtr> made = Diagnostic{};
    switch (*representation) {
    case SetKey::h_polyhedron:
        if (!second) {
            second = no_rows();
        }
        if (!second_vector) {
            second_vector = no_values();
        }
        made = sets::make_h_polyhedron(metadata, sets::HPolyhedronData{first, first_vector, second, second_vector}, claim);
        break;
    case SetKey::vertex_hull:
        if (!second) {
            second = no_rows();
        }
        made = sets::make_vertex_hull(metadata, sets::VertexHullData{first, second}, claim);
        break;
    case SetKey::empty_set:
        made = sets::make_empty_set(metadata, claim);
        break;
    case SetKey::whole_space:
        made = sets::make_whole_space(metadata, claim);
        break;
    case SetKey::single_point:
        made = sets::make_single_point(metadata, first_vector, claim);
        break;
    case SetKey::box: {
        // problem::make_box, with the claim: the metadata, the ends, then the H-polyhedron.
        if (auto checked = sets::check_metadata(metadata); checked.index() != 0) {
            r_->validation_error(std::get<1>(checked));
        }
        auto box_rows = problem::box_rows(box, dimension);
        if (box_rows.index() != 0) {
            box_error(std::get<1>(box_rows));
        }
        sets::HPolyhedronData& data = std::get<0>(box_rows);
        // A box has no equalities: it shares the empty ones every set of its dimension shares,
        // and rows and ends equal to ones made before.
        data.A = no_rows();
        data.b = no_values();
        shared_.share(data.H);
        shared_.share(data.h);
        made = sets::make_h_polyhedron(metadata, data, claim);
        boxes_.insert(metadata.id);
        break;
    }
    default:  // only representations come here
        break;
    }
    sets::StoragePtr storage = value_or_fail(*r_, std::move(made));
    read_sets_.push_back(storage.get());
    return storage;
}

void ProblemReader::box_ends(json::value& value, std::vector<double>& out, double open) {
    // An array of numbers alone may have been cut out of a large document: read at once.
    if (r_->defer_numbers(value, out)) {
        return;
    }
    out.clear();
    r_->elements(
        value, [&](std::uint64_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](json::value& element, std::uint64_t) { out.push_back(r_->number_or_null(element).value_or(open)); });
}

void ProblemReader::box_error(const Diagnostic& diagnostic) {
    // "sets.box.shape", "sets.box.lower[i]", "sets.box.upper[i]".
    std::string_view rest = diagnostic.field;
    const Step in_box(*r_, "box");
    detail::take(rest, "sets.box");
    const bool lower = detail::take(rest, ".lower");
    if (!lower && !detail::take(rest, ".upper")) {
        r_->validation_error(diagnostic);
    }
    const Step in_ends(*r_, box_keys[lower ? BoxKey::lower : BoxKey::upper]);
    const auto index = detail::take_index(rest);
    if (!index) {
        r_->validation_error(diagnostic);
    }
    const Step at_end(*r_, *index);
    r_->validation_error(diagnostic);
}

void ProblemReader::set_reference(json::value& value, problem::Domain& out) {
    const char* at = r_->where(value);
    std::string id = r_->text(value);
    if (table_read_) {
        const auto found = table_.find(id);
        if (found == table_.end()) {
            r_->shape_error("no set with id \"" + detail::shown_key(id) + "\" in \"sets\"", at);
        }
        out = problem::SetDomain{sets::make_handle(found->second)};
        return;
    }
    // "sets" comes later in the document: resolved once it has been read.
    sets::SetHandle placeholder;
    placeholder.id = id;
    out = problem::SetDomain{std::move(placeholder)};
    pending_.push_back(Reference{&out, std::move(id), r_->pointer(), at});
}

void ProblemReader::domain(json::value& value, problem::Domain& out) {
    r_->alternative(value, domain_kinds, [&](DomainKind kind, json::value& member) {
        switch (kind) {
        case DomainKind::empty:
            out = problem::EmptyDomain{r_->unsigned_integer(member)};
            break;
        case DomainKind::unconstrained:
            out = problem::UnconstrainedDomain{r_->unsigned_integer(member)};
            break;
        case DomainKind::point:
            r_->numbers(member, out.emplace<problem::PointDomain>().coordinates);
            break;
        case DomainKind::set:
            if (r_->type(member) == json::json_type::string) {
                set_reference(member, out);
            } else {
                out = problem::SetDomain{set(member)};
            }
            break;
        }
    });
}

template <class Each>
void ProblemReader::list_pieces(const detail::DomainList& list, Each&& each) {
    JsonReader& whole = *r_;
    std::uint64_t read = 0;
    for (const std::string_view piece : list.pieces) {
        // The piece's elements in brackets, parsed as an array of their own.
        detail::Document text = detail::Document::of_size(piece.size() + 2);
        text.bytes()[0] = '[';
        std::memcpy(text.bytes() + 1, piece.data(), piece.size());
        text.bytes()[piece.size() + 1] = ']';
        JsonReader reader(text, whole.limits(), whole.file());
        r_ = &reader;
        try {
            json::value root = reader.root_array();
            reader.elements(root, [&](json::value& element, std::uint64_t) {
                if (read == list.count) {
                    throw detail::ReadFailure{FormatError{}};  // never so: the count is exact
                }
                ++read;
                each(element);
            });
            reader.finish();
        } catch (...) {
            r_ = &whole;
            throw;
        }
        r_ = &whole;
        whole.give_back(piece);
    }
    if (read != list.count) {
        throw detail::ReadFailure{FormatError{}};
    }
}

void ProblemReader::domains(json::value& value, std::vector<problem::Domain>& out) {
    // Reserved in full, so that pending set references may point at the entries.
    out.clear();
    if (const detail::DomainList* list = r_->domain_list(value)) {
        out.reserve(static_cast<std::size_t>(list->count));
        list_pieces(*list, [&](json::value& element) {
            out.emplace_back();
            domain(element, out.back());
        });
        return;
    }
    r_->elements(
        value, [&](std::uint64_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](json::value& element, std::uint64_t) {
        out.emplace_back();
        domain(element, out.back());
    });
}

void ProblemReader::shared_sets(json::value& value) {
    if (const detail::DomainList* list = r_->domain_list(value)) {
        list_pieces(*list, [&](json::value& element) { shared_set(element); });
    } else {
        r_->elements(value, [&](json::value& element, std::uint64_t) { shared_set(element); });
    }
    table_read_ = true;
}

void ProblemReader::shared_set(json::value& element) {
    sets::StoragePtr storage = set_storage(element);
    const std::string_view id = storage->header.id;
    // try_emplace leaves `storage`, which `id` views, alone when the id is taken.
    if (!table_.try_emplace(id, std::move(storage)).second) {
        Step step(*r_, "id");
        r_->shape_error("another set of \"sets\" has the id \"" + detail::shown_key(id) + "\"", id_at_);
    }
}

void ProblemReader::resolve_references() {
    for (const Reference& reference : pending_) {
        const auto found = table_.find(reference.id);
        if (found == table_.end()) {
            r_->shape_error_at(reference.pointer,
                              "no set with id \"" + detail::shown_key(reference.id) + "\" in \"sets\"", reference.at);
        }
        *reference.domain = problem::SetDomain{sets::make_handle(found->second)};
    }
}

// ----- the model -----

void ProblemReader::coefficients(json::value& value, model::DynamicsCoefficients& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, dynamics_keys, [&](DynamicsKey key, json::value& member) {
        switch (key) {
        case DynamicsKey::A:
            dense_matrix(member, out.A);
            break;
        case DynamicsKey::B:
            dense_matrix(member, out.B);
            break;
        case DynamicsKey::E:
            dense_matrix(member, out.E);
            break;
        case DynamicsKey::offset:
            r_->numbers(member, out.offset);
            break;
        }
    });
    r_->require(seen, dynamics_keys, bits(DynamicsKey::A, DynamicsKey::B, DynamicsKey::offset), at);
    if ((seen & bit(DynamicsKey::E)) == 0) {
        missing_e_.push_back(MissingE{&out, r_->pointer(), at});
    }
}

void ProblemReader::observation_coefficients(json::value& value, model::ObservationCoefficients& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, observation_keys, [&](ObservationKey key, json::value& member) {
        switch (key) {
        case ObservationKey::C:
            dense_matrix(member, out.C);
            break;
        case ObservationKey::Du:
            dense_matrix(member, out.Du);
            break;
        case ObservationKey::Dw:
            dense_matrix(member, out.Dw);
            break;
        case ObservationKey::F:
            dense_matrix(member, out.F);
            break;
        case ObservationKey::offset:
            r_->numbers(member, out.offset);
            break;
        }
    });
    r_->require(seen, observation_keys,
               bits(ObservationKey::C, ObservationKey::Du, ObservationKey::Dw, ObservationKey::F,
                    ObservationKey::offset),
               at);
}

model::EventPosition ProblemReader::position(json::value& value) {
    model::EventPosition out;
    const char* at = r_->where(value);
    const auto seen = r_->members(value, position_keys, [&](PositionKey key, json::value& member) {
        if (key == PositionKey::stage) {
            out.stage = r_->unsigned_integer(member);
        } else {
            out.phase = static_cast<model::EventPhase>(r_->enumeration(member, detail::phase_names, "a phase"));
        }
    });
    r_->require(seen, position_keys, bits(PositionKey::stage, PositionKey::phase), at);
    return out;
}

void ProblemReader::sample(json::value& value, model::ObservationSample& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, sample_keys, [&](SampleKey key, json::value& member) {
        switch (key) {
        case SampleKey::state_stage:
            out.state_stage = r_->unsigned_integer(member);
            break;
        case SampleKey::measurement:
            out.measurement = position(member);
            break;
        case SampleKey::availability:
            out.availability = position(member);
            break;
        case SampleKey::input_stage:
            out.input_stage = r_->unsigned_integer(member);
            break;
        }
    });
    r_->require(seen, sample_keys, bits(SampleKey::state_stage, SampleKey::measurement, SampleKey::availability), at);
}

void ProblemReader::channel(json::value& value, model::ObservationChannel& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, channel_keys, [&](ChannelKey key, json::value& member) {
        if (key == ChannelKey::coefficients) {
            if (r_->type(member) == json::json_type::array) {
                auto& list = out.coefficients.emplace<1>();
                r_->elements(
                    member, [&](std::uint64_t n) { list.reserve(static_cast<std::size_t>(n)); },
                    [&](json::value& element, std::uint64_t) {
                    observation_coefficients(element, list.emplace_back());
                });
            } else {
                observation_coefficients(member, out.coefficients.emplace<0>());
            }
        } else {
            r_->elements(
                member, [&](std::uint64_t n) { out.schedule.reserve(static_cast<std::size_t>(n)); },
                [&](json::value& element, std::uint64_t) { sample(element, out.schedule.emplace_back()); });
        }
    });
    r_->require(seen, channel_keys, bits(ChannelKey::coefficients, ChannelKey::schedule), at);
}

void ProblemReader::model(json::value& value, SystemModel& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, model_keys, [&](ModelKey key, json::value& member) {
        switch (key) {
        case ModelKey::state_dimension:
            out.state_dimension = r_->unsigned_integer(member);
            break;
        case ModelKey::control_dimension:
            out.control_dimension = r_->unsigned_integer(member);
            break;
        case ModelKey::external_dimension:
            out.external_dimension = r_->unsigned_integer(member);
            break;
        case ModelKey::time_domain:
            out.time_domain =
                static_cast<model::TimeDomain>(r_->enumeration(member, detail::time_domain_names, "a time domain"));
            break;
        case ModelKey::dynamics:
            if (r_->type(member) == json::json_type::array) {
                auto& list = out.dynamics.coefficients.emplace<1>();
                r_->elements(
                    member, [&](std::uint64_t n) { list.reserve(static_cast<std::size_t>(n)); },
                    [&](json::value& element, std::uint64_t) { coefficients(element, list.emplace_back()); });
            } else {
                coefficients(member, out.dynamics.coefficients.emplace<0>());
            }
            break;
        case ModelKey::observation:
            r_->elements(
                member, [&](std::uint64_t n) { out.observation.reserve(static_cast<std::size_t>(n)); },
                [&](json::value& element, std::uint64_t) { channel(element, out.observation.emplace_back()); });
            break;
        }
    });
    r_->require(seen, model_keys,
               bits(ModelKey::state_dimension, ModelKey::control_dimension, ModelKey::external_dimension,
                    ModelKey::dynamics),
               at);
    // A coefficient set may leave out E when the model has no external inputs.
    for (const MissingE& missing : missing_e_) {
        if (out.external_dimension != 0) {
            r_->shape_error_at(missing.pointer,
                              "missing member \"E\" (it may be left out only when external_dimension is 0)", missing.at);
        }
        missing.set->E = numeric::DenseMatrixDeclaration{out.state_dimension, 0, {}};
    }
    missing_e_.clear();
    shape_model_without_rows(out);
}

// ----- initial condition, controls, temporal rows, external inputs, objective -----

void ProblemReader::initial(json::value& value, problem::InitialDeclaration& out) {
    r_->alternative(value, initial_kinds, [&](InitialKind kind, json::value& member) {
        if (kind == InitialKind::point) {
            r_->numbers(member, out.emplace<problem::PointInitial>().coordinates);
            return;
        }
        auto& set_valued = out.emplace<problem::SetValuedInitial>();
        const char* at = r_->where(member);
        const auto seen = r_->members(member, set_valued_keys, [&](SetValuedKey key, json::value& part) {
            if (key == SetValuedKey::domain) {
                domain(part, set_valued.domain);
            } else {
                set_valued.quantifier =
                    static_cast<problem::Quantifier>(r_->enumeration(part, detail::quantifier_names, "a quantifier"));
            }
        });
        r_->require(seen, set_valued_keys, bits(SetValuedKey::domain, SetValuedKey::quantifier), at);
    });
}

void ProblemReader::catalogue(json::value& value, problem::Catalogue& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, catalogue_keys, [&](CatalogueKey key, json::value& member) {
        if (key == CatalogueKey::dimension) {
            out.dimension = r_->unsigned_integer(member);
        } else {
            r_->elements(
                member, [&](std::uint64_t n) { out.actions.reserve(static_cast<std::size_t>(n)); },
                [&](json::value& element, std::uint64_t) { r_->numbers(element, out.actions.emplace_back()); });
        }
    });
    r_->require(seen, catalogue_keys, bits(CatalogueKey::dimension, CatalogueKey::actions), at);
}

void ProblemReader::controls(json::value& value, problem::ControlsDeclaration& out) {
    r_->alternative(value, controls_kinds, [&](ControlsKind kind, json::value& member) {
        std::vector<problem::Domain>* stages = nullptr;
        problem::Catalogue* catalogue_out = nullptr;
        std::uint64_t required = 0;
        switch (kind) {
        case ControlsKind::continuous:
            stages = &out.emplace<problem::ContinuousControls>().stages;
            required = bits(ControlsKey::stages);
            break;
        case ControlsKind::finite:
            catalogue_out = &out.emplace<problem::FiniteControls>().catalogue;
            required = bits(ControlsKey::catalogue);
            break;
        case ControlsKind::mixed: {
            auto& mixed = out.emplace<problem::MixedControls>();
            stages = &mixed.stages;
            catalogue_out = &mixed.catalogue;
            required = bits(ControlsKey::stages, ControlsKey::catalogue);
            break;
        }
        }
        const char* at = r_->where(member);
        const auto seen = r_->members(member, controls_keys, [&](ControlsKey key, json::value& part) {
            if ((required & bit(key)) == 0) {
                r_->shape_error(std::string("\"") + std::string(controls_kinds[kind]) + "\" controls have no \"" +
                               std::string(controls_keys[key]) + "\"");
            }
            if (key == ControlsKey::stages) {
                domains(part, *stages);
            } else {
                catalogue(part, *catalogue_out);
            }
        });
        r_->require(seen, controls_keys, required, at);
    });
}

void ProblemReader::temporal(json::value& value, problem::TemporalDeclaration& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, temporal_keys, [&](TemporalKey key, json::value& member) {
        if (key == TemporalKey::matrix) {
            csr_matrix(member, out.matrix);
            return;
        }
        if (r_->defer_intervals(member, out.bounds)) {
            return;
        }
        r_->elements(
            member, [&](std::uint64_t n) { out.bounds.reserve(static_cast<std::size_t>(n)); },
            [&](json::value& element, std::uint64_t) {
            Interval& bound = out.bounds.emplace_back();
            r_->members(element, ends, [&](End end, json::value& number) {
                (end == End::lower ? bound.lower : bound.upper) = r_->number(number);
            });
        });
    });
    r_->require(seen, temporal_keys, bits(TemporalKey::matrix, TemporalKey::bounds), at);
}

void ProblemReader::external(json::value& value, std::optional<problem::ExternalDeclaration>& out) {
    r_->alternative(value, external_kinds, [&](ExternalKind kind, json::value& member) {
        out.emplace();
        std::uint64_t required = bits(ExternalKey::stages);
        if (kind == ExternalKind::set_valued) {
            required |= bits(ExternalKey::quantifier);
            out->emplace<problem::SetValuedExternal>();
        } else if (kind == ExternalKind::adversarial) {
            required |= bits(ExternalKey::quantifier, ExternalKey::semantics_reference);
            out->emplace<problem::AdversarialExternal>();
        }
        const char* at = r_->where(member);
        const auto seen = r_->members(member, external_keys, [&](ExternalKey key, json::value& part) {
            if ((required & bit(key)) == 0) {
                r_->shape_error(std::string("\"") + std::string(external_kinds[kind]) + "\" external inputs have no \"" +
                               std::string(external_keys[key]) + "\"");
            }
            if (key == ExternalKey::stages) {
                if (auto* known = std::get_if<problem::KnownExternal>(&*out)) {
                    r_->elements(
                        part, [&](std::uint64_t n) { known->stages.reserve(static_cast<std::size_t>(n)); },
                        [&](json::value& element, std::uint64_t) {
                        r_->numbers(element, known->stages.emplace_back());
                    });
                } else if (auto* set_valued = std::get_if<problem::SetValuedExternal>(&*out)) {
                    domains(part, set_valued->stages);
                } else {
                    domains(part, std::get<problem::AdversarialExternal>(*out).stages);
                }
            } else if (key == ExternalKey::quantifier) {
                const auto quantifier =
                    static_cast<problem::Quantifier>(r_->enumeration(part, detail::quantifier_names, "a quantifier"));
                if (auto* set_valued = std::get_if<problem::SetValuedExternal>(&*out)) {
                    set_valued->quantifier = quantifier;
                } else {
                    std::get<problem::AdversarialExternal>(*out).quantifier = quantifier;
                }
            } else {
                std::get<problem::AdversarialExternal>(*out).semantics_reference = r_->text(part);
            }
        });
        r_->require(seen, external_keys, required, at);
    });
}

void ProblemReader::objective(json::value& value, optimization::ObjectiveDeclaration& out) {
    r_->alternative(value, objective_kinds, [&](ObjectiveKind kind, json::value& member) {
        const char* at = r_->where(member);
        switch (kind) {
        case ObjectiveKind::linear: {
            auto& linear = out.emplace<optimization::LinearDeclaration>();
            const auto seen = r_->members(member, linear_keys, [&](LinearKey key, json::value& part) {
                if (key == LinearKey::coefficients) {
                    r_->numbers(part, linear.coefficients);
                } else {
                    linear.offset = r_->number(part);
                }
            });
            r_->require(seen, linear_keys, bits(LinearKey::coefficients, LinearKey::offset), at);
            break;
        }
        case ObjectiveKind::quadratic: {
            auto& quadratic = out.emplace<optimization::QuadraticDeclaration>();
            const auto seen = r_->members(member, quadratic_keys, [&](QuadraticKey key, json::value& part) {
                switch (key) {
                case QuadraticKey::quadratic:
                    dense_matrix(part, quadratic.quadratic);
                    break;
                case QuadraticKey::linear:
                    r_->numbers(part, quadratic.linear);
                    break;
                case QuadraticKey::offset:
                    quadratic.offset = r_->number(part);
                    break;
                }
            });
            r_->require(seen, quadratic_keys, bits(QuadraticKey::quadratic, QuadraticKey::linear, QuadraticKey::offset),
                       at);
            break;
        }
        case ObjectiveKind::residual: {
            auto& residual = out.emplace<optimization::ResidualDeclaration>();
            const auto seen = r_->members(member, residual_keys, [&](ResidualKey key, json::value& part) {
                if (key == ResidualKey::map) {
                    dense_matrix(part, residual.map);
                } else {
                    r_->numbers(part, residual.target);
                }
            });
            r_->require(seen, residual_keys, bits(ResidualKey::map, ResidualKey::target), at);
            break;
        }
        }
    });
}

void ProblemReader::stage_cost_block(json::value& value, problem::StageCostBlock& out) {
    r_->members(value, block_keys, [&](BlockKey key, json::value& member) {
        switch (key) {
        case BlockKey::Q:
            dense_matrix(member, out.Q.emplace());
            break;
        case BlockKey::R:
            dense_matrix(member, out.R.emplace());
            break;
        case BlockKey::S:
            dense_matrix(member, out.S.emplace());
            break;
        case BlockKey::q:
            r_->numbers(member, out.q.emplace());
            break;
        case BlockKey::r:
            r_->numbers(member, out.r.emplace());
            break;
        case BlockKey::c:
            out.c = r_->number(member);
            break;
        }
    });
}

void ProblemReader::history_cost(json::value& value, problem::HistoryLeastSquares& out) {
    const char* at = r_->where(value);
    const auto seen = r_->members(value, history_keys, [&](HistoryKey key, json::value& member) {
        switch (key) {
        case HistoryKey::D:
            csr_matrix(member, out.D);
            break;
        case HistoryKey::t:
            r_->numbers(member, out.t);
            break;
        case HistoryKey::g:
            r_->numbers(member, out.g.emplace());
            break;
        case HistoryKey::c:
            out.c = r_->number(member);
            break;
        }
    });
    r_->require(seen, history_keys, bits(HistoryKey::D, HistoryKey::t), at);
}

void ProblemReader::stage_costs(json::value& value, problem::StageCostsDeclaration& out) {
    r_->members(value, stage_costs_keys, [&](StageCostsKey key, json::value& member) {
        if (key == StageCostsKey::history) {
            history_cost(member, out.history.emplace());
            return;
        }
        // One block for every transition, or an array of one block per transition. The
        // blocks are reserved in full: the reader may fill their matrices after moving on.
        if (r_->type(member) == json::json_type::array) {
            auto& list = out.blocks.emplace().emplace<1>();
            r_->elements(
                member, [&](std::uint64_t n) { list.reserve(static_cast<std::size_t>(n)); },
                [&](json::value& element, std::uint64_t) { stage_cost_block(element, list.emplace_back()); });
        } else {
            stage_cost_block(member, out.blocks.emplace().emplace<0>());
        }
    });
}

optimization::ObjectivePolicy ProblemReader::policy(json::value& value) {
    optimization::ObjectivePolicy out;
    const char* at = r_->where(value);
    const auto seen = r_->members(value, policy_keys, [&](PolicyKey key, json::value& member) {
        switch (key) {
        case PolicyKey::assurance:
            out.assurance = static_cast<Assurance>(r_->enumeration(member, detail::assurance_names, "an assurance"));
            break;
        case PolicyKey::absolute_tolerance:
            out.absolute_tolerance = r_->number(member);
            break;
        case PolicyKey::relative_tolerance:
            out.relative_tolerance = r_->number(member);
            break;
        }
    });
    r_->require(seen, policy_keys,
               bits(PolicyKey::assurance, PolicyKey::absolute_tolerance, PolicyKey::relative_tolerance), at);
    return out;
}

void ProblemReader::content(json::value& value, ProblemFile& file) {
    const auto size = [&](std::uint64_t n) {
        file.content.reserve(static_cast<std::size_t>(n));
        file.content_paths.reserve(static_cast<std::size_t>(n));
    };
    r_->elements(value, size, [&](json::value& element, std::uint64_t) {
        problem::ContentBinding binding;
        std::string path;
        std::vector<std::uint8_t> bytes;
        bool given = false;
        const char* at = r_->where(element);
        const auto seen = r_->members(element, binding_keys, [&](BindingKey key, json::value& member) {
            const char* member_at = r_->where(member);
            if (key == BindingKey::base64 || key == BindingKey::path) {
                if (given) {
                    r_->shape_error("only one of \"base64\" or \"path\" may be given", member_at);
                }
                given = true;
            }
            if (key == BindingKey::key) {
                binding.key = r_->text(member);
            } else if (key == BindingKey::remark) {
                binding.remark = r_->text(member);
            } else if (key == BindingKey::base64) {
                // Four characters of base64 carry three bytes.
                const std::uint64_t longest = r_->limits().max_content_bytes / 3 * 4 + 4;
                const std::string text = r_->text(member, longest, "inline content");
                std::size_t bad = 0;
                auto decoded = detail::decode_base64(text, bad);
                if (!decoded) {
                    r_->shape_error("invalid base64 at character " + std::to_string(bad), member_at);
                }
                if (decoded->size() > r_->limits().max_content_bytes) {
                    r_->shape_error("inline content is larger than the " +
                                       std::to_string(r_->limits().max_content_bytes) + "-byte limit",
                                   member_at);
                }
                bytes = std::move(*decoded);
            } else {
                path = r_->text(member);
                auto read = detail::read_content_file(base_, path, r_->limits().max_content_bytes);
                if (read.index() != 0) {
                    FormatError error = std::get<1>(std::move(read));
                    if (error.kind == ErrorKind::shape) {
                        r_->shape_error(std::move(error.message), member_at);
                    }
                    error.pointer = r_->pointer();
                    throw detail::ReadFailure{std::move(error)};
                }
                bytes = std::get<0>(std::move(read));
            }
        });
        r_->require(seen, binding_keys, bits(BindingKey::key), at);
        if ((seen & bits(BindingKey::base64, BindingKey::path)) == 0) {
            r_->shape_error("expected one of \"base64\" or \"path\"", at);
        }
        binding.content = problem::make_bound_content(std::move(bytes));
        file.content.push_back(std::move(binding));
        file.content_paths.push_back(std::move(path));
    });
}

void ProblemReader::labels(json::value& value, Labels& out) {
    r_->members(value, labels_keys, [&](LabelsKey key, json::value& member) {
        const char* at = r_->where(member);
        switch (key) {
        case LabelsKey::states:
            label_places_.states = at;
            r_->texts(member, out.states);
            break;
        case LabelsKey::controls:
            label_places_.controls = at;
            r_->texts(member, out.controls);
            break;
        case LabelsKey::temporal:
            label_places_.temporal = at;
            r_->texts(member, out.temporal);
            break;
        case LabelsKey::history:
            label_places_.history = at;
            r_->texts(member, out.history);
            break;
        case LabelsKey::sets:
            r_->open_members(member, [&](const std::string& id, json::value& rows, const char* id_at) {
                SetRowLabels& labels = out.sets[id];
                auto& places = label_places_.sets[id];
                places.id = id_at;
                r_->members(rows, rows_keys, [&](RowsKey row_key, json::value& names) {
                    const bool inequalities = row_key == RowsKey::inequalities;
                    (inequalities ? places.inequalities : places.equalities) = r_->where(names);
                    r_->texts(names, inequalities ? labels.inequalities : labels.equalities);
                });
            });
            break;
        }
    });
}

void ProblemReader::check_count(const std::vector<std::string>& names, std::uint64_t expected, std::string_view what,
                                const char* at) {
    if (!names.empty() && names.size() != expected) {
        r_->shape_error("expected " + std::to_string(expected) + " labels (one per " + std::string(what) + "), found " +
                           std::to_string(names.size()),
                       at);
    }
}

void ProblemReader::check_labels(const ProblemFile& file) {
    const Labels& labels = file.labels;
    if (labels.empty()) {
        return;
    }
    Step in_labels(*r_, "labels");
    const SystemModel& model = *file.declaration.model;
    {
        Step step(*r_, "states");
        check_count(labels.states, model.state_dimension, "state component", label_places_.states);
    }
    {
        Step step(*r_, "controls");
        check_count(labels.controls, model.control_dimension, "control component", label_places_.controls);
    }
    {
        Step step(*r_, "temporal");
        const auto& temporal = file.declaration.temporal;
        check_count(labels.temporal, temporal ? temporal->matrix.rows : 0, "temporal row", label_places_.temporal);
    }
    {
        Step step(*r_, "history");
        const auto& costs = file.declaration.stage_costs;
        check_count(labels.history, costs && costs->history ? costs->history->D.rows : 0, "history cost row",
                    label_places_.history);
    }
    // The rows of every set read under an id the labels name, in the order the sets were read.
    std::map<std::string_view, std::vector<SetRows>, std::less<>> rows_by_id;
    for (const auto& named : labels.sets) {
        rows_by_id.emplace(named.first, std::vector<SetRows>{});
    }
    for (const sets::detail::Storage* storage : read_sets_) {
        if (const auto found = rows_by_id.find(storage->header.id); found != rows_by_id.end()) {
            found->second.push_back(rows_of(*storage));
        }
    }
    Step in_sets(*r_, "sets");
    for (const auto& [id, rows] : labels.sets) {
        Step step(*r_, id);
        const auto& places = label_places_.sets[id];
        const std::vector<SetRows>& sets_of_id = rows_by_id.find(id)->second;
        if (sets_of_id.empty()) {
            r_->shape_error("no set has the id \"" + detail::shown_key(id) + "\"", places.id);
        }
        for (const SetRows& set_rows : sets_of_id) {
            if (!set_rows.h_polyhedron) {
                r_->shape_error("the set \"" + detail::shown_key(id) + "\" is not an H-polyhedron and has no rows",
                               places.id);
            }
            {
                Step inner(*r_, "inequalities");
                check_count(rows.inequalities, set_rows.inequalities, "inequality row of the set", places.inequalities);
            }
            Step inner(*r_, "equalities");
            check_count(rows.equalities, set_rows.equalities, "equality row of the set", places.equalities);
        }
    }
}

// ----- the document -----

void ProblemReader::read(json::value& root, ProblemFile& file) {
    problem::ProblemDeclaration& declaration = file.declaration;
    auto system = std::make_shared<SystemModel>();
    const char* at = r_->where(root);
    const auto seen = r_->members(root, problem_keys, [&](ProblemKey key, json::value& member) {
        switch (key) {
        case ProblemKey::format:
            detail::check_format(*r_, member, problem_format);
            break;
        case ProblemKey::identity:
            declaration.identity = r_->text(member);
            break;
        case ProblemKey::uncertainty_structure:
            file.uncertainty_structure = static_cast<problem::UncertaintyStructure>(
                r_->enumeration(member, detail::uncertainty_names, "an uncertainty structure"));
            break;
        case ProblemKey::objective_policy:
            file.objective_policy = policy(member);
            break;
        case ProblemKey::model:
            model(member, *system);
            break;
        case ProblemKey::state_times:
            r_->numbers(member, declaration.state_times);
            break;
        case ProblemKey::sets:
            shared_sets(member);
            break;
        case ProblemKey::initial:
            initial(member, declaration.initial);
            break;
        case ProblemKey::controls:
            controls(member, declaration.controls);
            break;
        case ProblemKey::states:
            domains(member, declaration.states);
            break;
        case ProblemKey::temporal:
            temporal(member, declaration.temporal.emplace());
            break;
        case ProblemKey::external:
            external(member, declaration.external);
            break;
        case ProblemKey::information:
            declaration.information = static_cast<problem::InformationPattern>(
                r_->enumeration(member, detail::information_names, "an information pattern"));
            break;
        case ProblemKey::objective:
            objective(member, declaration.objective);
            break;
        case ProblemKey::stage_costs:
            stage_costs(member, declaration.stage_costs.emplace());
            break;
        case ProblemKey::content:
            content(member, file);
            break;
        case ProblemKey::labels:
            labels(member, file.labels);
            break;
        }
    });
    r_->require(seen, problem_keys,
               bits(ProblemKey::format, ProblemKey::uncertainty_structure, ProblemKey::objective_policy,
                    ProblemKey::model, ProblemKey::state_times, ProblemKey::initial, ProblemKey::controls,
                    ProblemKey::states, ProblemKey::objective),
               at);
    shape_objective_without_rows(declaration.objective, system->state_dimension);
    if (declaration.stage_costs) {
        shape_stage_costs_without_rows(*declaration.stage_costs, *system);
    }
    declaration.model = std::move(system);
    r_->finish();
    resolve_references();
    check_labels(file);
    file.boxes = std::move(boxes_);
    label_boxes(file.labels, declaration, file.boxes);
}

}  // namespace

FormatResult<ProblemFile> read_problem(std::string_view json_text, const std::filesystem::path& base_directory,
                                       const ReadLimits& limits) {
    auto document = detail::Document::copy_of(json_text, limits);
    if (document.index() != 0) {
        return std::get<1>(std::move(document));
    }
    return detail::read_document<ProblemFile>(std::move(std::get<0>(document)), limits, std::string(),
                                              [&](JsonReader& reader, json::value& root, ProblemFile& file) {
                                                  ProblemReader(reader, base_directory).read(root, file);
                                              });
}

FormatResult<ProblemFile> read_problem_file(const std::filesystem::path& path, const ReadLimits& limits) {
    auto document = detail::Document::read_file(path, limits);
    if (document.index() != 0) {
        return std::get<1>(std::move(document));
    }
    std::filesystem::path base = path.parent_path();
    if (base.empty()) {
        base = ".";
    }
    const auto parse = [&](JsonReader& reader, json::value& root, ProblemFile& file) {
        ProblemReader(reader, base).read(root, file);
    };
    // Only a regular file can be read again; what a pipe or a device gave is all there is.
    std::error_code unknown;
    if (!std::filesystem::is_regular_file(path, unknown)) {
        return detail::read_document<ProblemFile>(std::move(std::get<0>(document)), limits, path.string(), parse);
    }
    return detail::read_document<ProblemFile>(std::move(std::get<0>(document)), limits, path.string(), parse,
                                              [&] { return detail::Document::read_file(path, limits); });
}

}  // namespace zkt::formats
