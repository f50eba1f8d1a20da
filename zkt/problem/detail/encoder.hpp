#pragma once

// How the canonical encoding is written, for any writer with HashStream's interface. Only
// identity.cpp (for HashStream) and the encoding tests (for their byte recorder) include it.

#include <zkt/problem/detail/encoding.hpp>

#include <zkt/sets/handle.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace zkt::problem::detail {

namespace encoding {

inline constexpr std::string_view identity_length_field = "problem.identity.length";
// ZKT-PROBLEM, a zero byte, format version 1 (four bytes) and the fixed zero byte.
inline constexpr std::array<std::uint8_t, 17> preamble = {0x5A, 0x4B, 0x54, 0x2D, 0x50, 0x52, 0x4F, 0x42, 0x4C,
                                                          0x45, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};

// Writes `value` most significant byte first at `out`; returns the end of what it wrote.
inline std::uint8_t* put_big_endian(std::uint8_t* out, std::uint64_t value) noexcept {
    const std::uint64_t bytes = HashStream::big_endian(value);
    std::memcpy(out, &bytes, 8);
    return out + 8;
}

// Opens the stage-cost section: ZKT-STAGE-COSTS, a zero byte and the section's version 1 (four
// bytes). Only a problem with stage costs has the section.
inline constexpr std::array<std::uint8_t, 20> stage_costs_tag = {0x5A, 0x4B, 0x54, 0x2D, 0x53, 0x54, 0x41,
                                                                 0x47, 0x45, 0x2D, 0x43, 0x4F, 0x53, 0x54,
                                                                 0x53, 0x00, 0x00, 0x00, 0x00, 0x01};

// A run of zeros to write the unstored positions of a CSR matrix in large pieces.
inline constexpr std::size_t zero_run = 512;
inline constexpr std::array<double, zero_run> zeros{};

// Writes the items of the canonical encoding. Every write goes through the writer, which
// stages the bytes and gates the running count; a false return means the encoding stopped
// and the writer holds the diagnostic.
//
// Each item may also be given a target (null for none): the encoder then copies the item
// into it as it writes it, so that each run of numbers is read once, for both. An item that
// carries few numbers is copied whole. After a stop the targets are left unfinished.
template <class Writer>
class Encoder {
public:
    // `tested`, when given, receives the copied runs of doubles found all finite; with
    // `in_place`, also the runs of the declaration itself that have no target.
    explicit Encoder(Writer& writer, numeric::detail::FiniteRuns* tested = nullptr, bool in_place = false) noexcept
        : out_(writer), tested_(tested), in_place_(in_place && tested != nullptr) {}

    // `copy` and `model_copy` are targets for everything but the copy's `identity` and
    // `model`, which the caller sets.
    bool problem(const ProblemDeclaration& declaration, std::span<const ContentBinding> bindings,
                 ProblemDeclaration* copy = nullptr, SystemModel* model_copy = nullptr) {
        if (!declaration.model) return stop(invalid_argument("problem.model", "model is required"));
        const SystemModel& model = *declaration.model;
        if (model_copy) {
            model_copy->state_dimension = model.state_dimension;
            model_copy->control_dimension = model.control_dimension;
            model_copy->external_dimension = model.external_dimension;
            model_copy->time_domain = model.time_domain;
        }
        if (copy) copy->information = declaration.information;
        return out_.bytes(std::span<const std::uint8_t>(preamble)) && out_.u64(model.state_dimension) &&
               out_.u64(model.control_dimension) && out_.u64(model.external_dimension) &&
               vec(declaration.state_times, target(copy, &ProblemDeclaration::state_times)) &&
               dynamics(model.dynamics, target(model_copy, &SystemModel::dynamics)) &&
               channels(model.observation, target(model_copy, &SystemModel::observation)) &&
               initial(declaration.initial, target(copy, &ProblemDeclaration::initial)) &&
               controls(declaration.controls, target(copy, &ProblemDeclaration::controls)) &&
               domains(declaration.states, target(copy, &ProblemDeclaration::states)) &&
               temporal(declaration.temporal, target(copy, &ProblemDeclaration::temporal)) &&
               external(declaration.external, target(copy, &ProblemDeclaration::external)) &&
               out_.byte(declaration.information == InformationPattern::observation_independent ? 0 : 1) &&
               objective(declaration.objective, target(copy, &ProblemDeclaration::objective)) && out_.byte(0) &&
               content(bindings) &&
               stage_costs(declaration.stage_costs, target(copy, &ProblemDeclaration::stage_costs));
    }

    bool domain(const Domain& domain, Domain* copy = nullptr) {
        if (copy && tag_of(domain) != DomainTag::point) *copy = domain;  // a dimension or a shared set
        switch (tag_of(domain)) {
            case DomainTag::empty:
                return out_.byte(0) && out_.u64(std::get_if<EmptyDomain>(&domain)->dimension);
            case DomainTag::unconstrained:
                return out_.byte(1) && out_.u64(std::get_if<UnconstrainedDomain>(&domain)->dimension);
            case DomainTag::point:
                return out_.byte(2) && vec(std::get_if<PointDomain>(&domain)->coordinates,
                                           copy ? &copy->emplace<PointDomain>().coordinates : nullptr);
            case DomainTag::set:
                return set(std::get_if<SetDomain>(&domain)->handle);
        }
        return stop(invalid_argument(std::string(identity_length_field), "canonical domain has no alternative"));
    }

private:
    // The member of a target, or null when there is no target.
    template <class Whole, class Member>
    static Member* target(Whole* whole, Member Whole::*member) noexcept {
        return whole ? &(whole->*member) : nullptr;
    }

    // Emplaces alternative Alternative in a variant target, or gives null when there is none.
    template <class Alternative, class Variant>
    static Alternative* alternative(Variant* variant) {
        return variant ? &variant->template emplace<Alternative>() : nullptr;
    }

    // Appends one default element to a list target, or gives null when there is none.
    template <class Element>
    static Element* appended(std::vector<Element>* list) {
        return list ? &list->emplace_back() : nullptr;
    }

    bool stop(Diagnostic diagnostic) {
        out_.stop(std::move(diagnostic));
        return false;
    }
    bool stop(std::string_view message) {
        return stop(invalid_argument(std::string(identity_length_field), std::string(message)));
    }

    // Values written as a run, and copied into `copy` (empty) in the same pass when given. A
    // copied run of doubles whose values are all finite is noted in tested_, if it is long
    // enough to be worth not reading again; so is a run without a copy when in_place_.
    bool run(const std::vector<double>& values, std::vector<double>* copy) {
        bool finite = false;
        if (!copy) {
            if (!in_place_) return out_.f64s(values);
            if (!out_.f64s(values, finite)) return false;
            if (finite && values.size() >= min_tested_run) tested_->add(values);
            return true;
        }
        if (!out_.copy_run(values, *copy, finite)) return false;
        if (finite && tested_ && copy->size() >= min_tested_run) tested_->add(*copy);
        return true;
    }
    bool run(const std::vector<std::uint64_t>& values, std::vector<std::uint64_t>* copy) {
        return copy ? out_.copy_run(values, *copy) : out_.u64s(values);
    }

    // The gate ahead of a vec of `count` values.
    bool vec_gate(std::uint64_t count) {
        if (count > max_canonical_values) return stop(vector_width_message);
        if (count > out_.bytes_left() / 8) return stop(encoding_limit_message);
        return true;
    }

    // vec: u64 count, then the values.
    bool vec(std::span<const double> values) {
        return vec_gate(values.size()) && out_.u64(values.size()) && out_.f64s(values);
    }
    bool vec(const std::vector<double>& values, std::vector<double>* copy) {
        return vec_gate(values.size()) && out_.u64(values.size()) && run(values, copy);
    }

    bool text(std::string_view value) { return out_.u64(value.size()) && out_.bytes(value); }

    // The gate ahead of any matrix: at most 2^58 - 1 entries that fit in the bytes left.
    bool matrix_gate(std::uint64_t rows, std::uint64_t cols) {
        if (cols != 0 && rows > max_canonical_values / cols) return stop(matrix_width_message);
        if (rows * cols > out_.bytes_left() / 8) return stop(encoding_limit_message);
        return true;
    }

    // The gate, then a matrix's rows and columns. A matrix with no rows or no columns is this
    // shape alone: its writer returns after it rather than walk 2^64 - 1 rows that write
    // nothing, so that every writer's time stays bounded by the bytes it writes.
    bool shape(std::uint64_t rows, std::uint64_t cols) {
        return matrix_gate(rows, cols) && out_.u64(rows) && out_.u64(cols);
    }

    // An authored dense matrix: rows, columns, then its row-major values.
    bool dense(const numeric::DenseMatrixDeclaration& matrix, numeric::DenseMatrixDeclaration* copy) {
        if (copy) {
            copy->rows = matrix.rows;
            copy->cols = matrix.cols;
        }
        if (!matrix_gate(matrix.rows, matrix.cols)) return false;
        // A resolved declaration always holds rows x cols values; never read past them.
        if (matrix.values.size() != matrix.rows * matrix.cols) {
            return stop("canonical matrix storage does not match its shape");
        }
        return out_.u64(matrix.rows) && out_.u64(matrix.cols) &&
               run(matrix.values, target(copy, &numeric::DenseMatrixDeclaration::values));
    }

    // A validated matrix: rows, columns, then rows x cols values in row-major order, with every
    // position a CSR matrix does not store written as 0.0.
    bool handle_matrix(const numeric::MatrixHandle& matrix) {
        const numeric::MatrixView view = matrix.view();
        if (const auto* csr = std::get_if<numeric::CsrView>(&view)) return expanded_csr(*csr);
        const auto& dense_view = *std::get_if<numeric::DenseView>(&view);
        if (!shape(dense_view.rows, dense_view.cols)) return false;
        if (dense_view.rows == 0 || dense_view.cols == 0) return true;  // the shape is all there is
        for (std::uint64_t i = 0; i < dense_view.rows; ++i) {
            const double* row = dense_view.data + static_cast<std::int64_t>(i) * dense_view.row_stride;
            if (dense_view.col_stride == 1) {
                if (!out_.f64s(std::span<const double>(row, dense_view.cols))) return false;
                continue;
            }
            for (std::uint64_t j = 0; j < dense_view.cols; ++j) {
                if (!out_.f64(row[static_cast<std::int64_t>(j) * dense_view.col_stride])) return false;
            }
        }
        return true;
    }

    bool zero_values(std::uint64_t count) {
        while (count != 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, zero_run));
            if (!out_.f64s(std::span<const double>(zeros.data(), piece))) return false;
            count -= piece;
        }
        return true;
    }

    bool expanded_csr(const numeric::CsrView& csr) {
        if (!shape(csr.rows, csr.cols)) return false;
        if (csr.rows == 0 || csr.cols == 0) return true;  // the shape is all there is
        for (std::uint64_t r = 0; r < csr.rows; ++r) {
            std::uint64_t column = 0;
            for (std::uint64_t k = csr.offsets[r]; k < csr.offsets[r + 1]; ++k) {
                if (!zero_values(csr.indices[k] - column) || !out_.f64(csr.values[k])) return false;
                column = csr.indices[k] + 1;
            }
            if (!zero_values(csr.cols - column)) return false;
        }
        return true;
    }

    bool handle_vector(const numeric::VectorHandle& vector) { return vec(vector.values()); }

    bool set(const sets::SetHandle& handle) {
        auto opened = sets::native_payload_view(handle);
        if (opened.index() != 0) return stop(std::get<1>(std::move(opened)));
        const sets::detail::Storage& storage = *std::get<0>(opened);
        const sets::SetRepresentation& representation = storage.representation;
        if (!out_.byte(3) || !out_.u64(storage.header.ambient_dimension) ||
            !out_.byte(sets::kind_byte(representation))) {
            return false;
        }
        if (const auto* h = std::get_if<sets::HPolyhedronData>(&representation)) {
            return handle_matrix(h->H) && handle_vector(h->h) && handle_matrix(h->A) && handle_vector(h->b);
        }
        if (const auto* hull = std::get_if<sets::VertexHullData>(&representation)) {
            return handle_matrix(hull->V) && handle_matrix(hull->R);
        }
        if (const auto* point = std::get_if<sets::SinglePointData>(&representation)) {
            return handle_vector(point->point);
        }
        return true;  // empty set and whole space carry nothing more
    }

    bool domains(const std::vector<Domain>& list, std::vector<Domain>* copy) {
        if (!out_.u64(list.size())) return false;
        if (copy) copy->reserve(list.size());
        for (const Domain& entry : list) {
            if (!domain(entry, appended(copy))) return false;
        }
        return true;
    }

    bool quantifier(Quantifier value) { return out_.byte(value == Quantifier::existential ? 1 : 2); }

    bool coefficients(const zkt::model::DynamicsCoefficients& set, zkt::model::DynamicsCoefficients* copy) {
        using Set = zkt::model::DynamicsCoefficients;
        return dense(set.A, target(copy, &Set::A)) && dense(set.B, target(copy, &Set::B)) &&
               dense(set.E, target(copy, &Set::E)) && vec(set.offset, target(copy, &Set::offset));
    }

    bool dynamics(const zkt::model::DynamicsDeclaration& declaration, zkt::model::DynamicsDeclaration* copy) {
        using Set = zkt::model::DynamicsCoefficients;
        auto* coefficients_copy = target(copy, &zkt::model::DynamicsDeclaration::coefficients);
        if (const auto* shared = std::get_if<Set>(&declaration.coefficients)) {
            return out_.byte(0) && coefficients(*shared, alternative<Set>(coefficients_copy));
        }
        const auto& per_stage = *std::get_if<std::vector<Set>>(&declaration.coefficients);
        auto* stages_copy = alternative<std::vector<Set>>(coefficients_copy);
        if (stages_copy) stages_copy->reserve(per_stage.size());
        if (!out_.byte(1) || !out_.u64(per_stage.size())) return false;
        for (const auto& set : per_stage) {
            if (!coefficients(set, appended(stages_copy))) return false;
        }
        return true;
    }

    bool observation(const zkt::model::ObservationCoefficients& set, zkt::model::ObservationCoefficients* copy) {
        using Set = zkt::model::ObservationCoefficients;
        return dense(set.C, target(copy, &Set::C)) && dense(set.Du, target(copy, &Set::Du)) &&
               dense(set.Dw, target(copy, &Set::Dw)) && dense(set.F, target(copy, &Set::F)) &&
               vec(set.offset, target(copy, &Set::offset));
    }

    bool position(const zkt::model::EventPosition& at) {
        return out_.u64(at.stage) && out_.byte(at.phase == zkt::model::EventPhase::state_time ? 0 : 1);
    }

    bool channel(const zkt::model::ObservationChannel& channel, zkt::model::ObservationChannel* copy) {
        using Set = zkt::model::ObservationCoefficients;
        if (copy) copy->schedule = channel.schedule;
        auto* coefficients_copy = target(copy, &zkt::model::ObservationChannel::coefficients);
        if (const auto* shared = std::get_if<Set>(&channel.coefficients)) {
            if (!out_.byte(0) || !observation(*shared, alternative<Set>(coefficients_copy))) return false;
        } else {
            const auto& per_sample = *std::get_if<std::vector<Set>>(&channel.coefficients);
            auto* samples_copy = alternative<std::vector<Set>>(coefficients_copy);
            if (samples_copy) samples_copy->reserve(per_sample.size());
            if (!out_.byte(1) || !out_.u64(per_sample.size())) return false;
            for (const auto& set : per_sample) {
                if (!observation(set, appended(samples_copy))) return false;
            }
        }
        if (!out_.u64(channel.schedule.size())) return false;
        for (const zkt::model::ObservationSample& sample : channel.schedule) {
            if (!out_.u64(sample.state_stage) || !position(sample.measurement) || !position(sample.availability) ||
                !out_.byte(sample.input_stage ? 1 : 0)) {
                return false;
            }
            if (sample.input_stage && !out_.u64(*sample.input_stage)) return false;
        }
        return true;
    }

    bool channels(const std::vector<zkt::model::ObservationChannel>& list,
                  std::vector<zkt::model::ObservationChannel>* copy) {
        if (copy) copy->reserve(list.size());
        if (!out_.u64(list.size())) return false;
        for (const auto& entry : list) {
            if (!channel(entry, appended(copy))) return false;
        }
        return true;
    }

    bool initial(const InitialDeclaration& declaration, InitialDeclaration* copy) {
        if (const auto* point = std::get_if<PointInitial>(&declaration)) {
            return out_.byte(0) &&
                   vec(point->coordinates, target(alternative<PointInitial>(copy), &PointInitial::coordinates));
        }
        if (copy) *copy = declaration;  // a quantifier and one domain
        const auto& set_valued = *std::get_if<SetValuedInitial>(&declaration);
        return out_.byte(1) && quantifier(set_valued.quantifier) && domain(set_valued.domain);
    }

    bool catalogue(const Catalogue& catalogue, Catalogue* copy) {
        if (copy) {
            copy->dimension = catalogue.dimension;
            copy->actions.reserve(catalogue.actions.size());
        }
        if (!out_.u64(catalogue.dimension) || !out_.u64(catalogue.actions.size())) return false;
        for (const std::vector<double>& action : catalogue.actions) {
            if (!vec(action, appended(target(copy, &Catalogue::actions)))) return false;
        }
        return true;
    }

    bool controls(const ControlsDeclaration& declaration, ControlsDeclaration* copy) {
        if (const auto* continuous = std::get_if<ContinuousControls>(&declaration)) {
            ContinuousControls* continuous_copy = alternative<ContinuousControls>(copy);
            return out_.byte(0) && domains(continuous->stages, target(continuous_copy, &ContinuousControls::stages));
        }
        if (const auto* finite = std::get_if<FiniteControls>(&declaration)) {
            return out_.byte(1) &&
                   catalogue(finite->catalogue, target(alternative<FiniteControls>(copy), &FiniteControls::catalogue));
        }
        const auto& mixed = *std::get_if<MixedControls>(&declaration);
        MixedControls* mixed_copy = alternative<MixedControls>(copy);
        return out_.byte(2) && domains(mixed.stages, target(mixed_copy, &MixedControls::stages)) &&
               catalogue(mixed.catalogue, target(mixed_copy, &MixedControls::catalogue));
    }

    // One end of a bound as its own pieces: a presence byte, then the end as f64 if present.
    bool bound_end(const std::optional<double>& end) {
        if (!out_.byte(end ? 1 : 0)) return false;
        return !end || out_.f64(*end);
    }

    // A bound's two ends at `out`: for each, a presence byte and, when present, the end as
    // f64. Returns the end of what it wrote (at most 18 bytes).
    static std::uint8_t* put_bound(std::uint8_t* out, const Interval& bound) noexcept {
        for (const std::optional<double>* end : {&bound.lower, &bound.upper}) {
            *out++ = end->has_value() ? 1 : 0;
            if (end->has_value()) out = put_big_endian(out, HashStream::canonical_bits(**end));
        }
        return out;
    }

    // The bounds, copied into `copy` (empty) when given. They are written in batches, each one
    // piece when the bytes left admit it whole; otherwise end by end, so that the gate stops
    // the encoding at the very piece it would have stopped at.
    bool bounds(const std::vector<Interval>& list, std::vector<Interval>* copy) {
        constexpr std::size_t batch = 256;
        std::array<std::uint8_t, 18 * batch> bytes;  // only the bytes written are read
        if (copy) copy->reserve(list.size());
        for (std::size_t first = 0; first < list.size(); first += batch) {
            const auto begin = list.begin() + static_cast<std::ptrdiff_t>(first);
            const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), first + batch));
            if (copy) copy->insert(copy->end(), begin, end);
            std::uint8_t* next = bytes.data();
            for (auto bound = begin; bound != end; ++bound) next = put_bound(next, *bound);
            const auto size = static_cast<std::uint64_t>(next - bytes.data());
            if (size <= out_.bytes_left()) {
                if (!out_.bytes(bytes.data(), size)) return false;
                continue;
            }
            for (auto bound = begin; bound != end; ++bound) {
                if (!bound_end(bound->lower) || !bound_end(bound->upper)) return false;
            }
        }
        return true;
    }

    // An authored CSR matrix in its stored form: rows, columns, the offsets and the column
    // indices (each a u64 count, then the u64 values), then the values as a vec.
    bool stored_csr(const numeric::CsrMatrixDeclaration& matrix, numeric::CsrMatrixDeclaration* copy) {
        if (copy) {
            copy->rows = matrix.rows;
            copy->cols = matrix.cols;
        }
        using Csr = numeric::CsrMatrixDeclaration;
        return out_.u64(matrix.rows) && out_.u64(matrix.cols) && out_.u64(matrix.offsets.size()) &&
               run(matrix.offsets, target(copy, &Csr::offsets)) && out_.u64(matrix.indices.size()) &&
               run(matrix.indices, target(copy, &Csr::indices)) && vec(matrix.values, target(copy, &Csr::values));
    }

    // Temporal rows are written in their stored CSR form.
    bool temporal(const std::optional<TemporalDeclaration>& declaration, std::optional<TemporalDeclaration>* copy) {
        if (!declaration) return out_.byte(0);
        TemporalDeclaration* rows_copy = copy ? &copy->emplace() : nullptr;
        if (!out_.byte(1) || !stored_csr(declaration->matrix, target(rows_copy, &TemporalDeclaration::matrix)) ||
            !out_.u64(declaration->bounds.size())) {
            return false;
        }
        return bounds(declaration->bounds, target(rows_copy, &TemporalDeclaration::bounds));
    }

    bool external(const std::optional<ExternalDeclaration>& declaration, std::optional<ExternalDeclaration>* copy) {
        if (!declaration) return out_.byte(0);
        if (const auto* known = std::get_if<KnownExternal>(&*declaration)) {
            std::vector<std::vector<double>>* stages_copy =
                copy ? &copy->emplace().emplace<KnownExternal>().stages : nullptr;
            if (stages_copy) stages_copy->reserve(known->stages.size());
            if (!out_.byte(1) || !out_.u64(known->stages.size())) return false;
            for (const std::vector<double>& stage : known->stages) {
                if (!vec(stage, appended(stages_copy))) return false;
            }
            return true;
        }
        if (const auto* set_valued = std::get_if<SetValuedExternal>(&*declaration)) {
            SetValuedExternal* set_copy = copy ? &copy->emplace().emplace<SetValuedExternal>() : nullptr;
            if (set_copy) set_copy->quantifier = set_valued->quantifier;
            return out_.byte(2) && quantifier(set_valued->quantifier) &&
                   domains(set_valued->stages, target(set_copy, &SetValuedExternal::stages));
        }
        const auto& adversarial = *std::get_if<AdversarialExternal>(&*declaration);
        AdversarialExternal* adversarial_copy =
            copy ? &copy->emplace().emplace<AdversarialExternal>() : nullptr;
        if (adversarial_copy) {
            adversarial_copy->quantifier = adversarial.quantifier;
            adversarial_copy->semantics_reference = adversarial.semantics_reference;
        }
        return out_.byte(3) && quantifier(adversarial.quantifier) &&
               domains(adversarial.stages, target(adversarial_copy, &AdversarialExternal::stages)) &&
               text(adversarial.semantics_reference);
    }

    bool objective(const optimization::ObjectiveDeclaration& declaration, optimization::ObjectiveDeclaration* copy) {
        using optimization::LinearDeclaration;
        using optimization::QuadraticDeclaration;
        using optimization::ResidualDeclaration;
        if (const auto* linear = std::get_if<LinearDeclaration>(&declaration)) {
            LinearDeclaration* linear_copy = alternative<LinearDeclaration>(copy);
            if (linear_copy) linear_copy->offset = linear->offset;
            return out_.byte(0) && vec(linear->coefficients, target(linear_copy, &LinearDeclaration::coefficients)) &&
                   out_.f64(linear->offset);
        }
        if (const auto* quadratic = std::get_if<QuadraticDeclaration>(&declaration)) {
            QuadraticDeclaration* quadratic_copy = alternative<QuadraticDeclaration>(copy);
            if (quadratic_copy) quadratic_copy->offset = quadratic->offset;
            return out_.byte(1) &&
                   dense(quadratic->quadratic, target(quadratic_copy, &QuadraticDeclaration::quadratic)) &&
                   vec(quadratic->linear, target(quadratic_copy, &QuadraticDeclaration::linear)) &&
                   out_.f64(quadratic->offset);
        }
        const auto& residual = *std::get_if<ResidualDeclaration>(&declaration);
        ResidualDeclaration* residual_copy = alternative<ResidualDeclaration>(copy);
        return out_.byte(2) && dense(residual.map, target(residual_copy, &ResidualDeclaration::map)) &&
               vec(residual.target, target(residual_copy, &ResidualDeclaration::target));
    }

    bool content(std::span<const ContentBinding> bindings) {
        if (!out_.u64(bindings.size())) return false;
        for (const ContentBinding& binding : bindings) {
            if (!binding.content) return stop(invalid_argument("problem.content", "binding content is required"));
            if (!text(binding.key) || !out_.u64(binding.content->bytes.size()) ||
                !out_.bytes(std::span<const std::uint8_t>(binding.content->digest))) {
                return false;
            }
        }
        return true;
    }

    // The stage-cost section, after everything else: a problem without stage costs (absent, or
    // with neither form) writes nothing here, so its encoding is the one it always had.
    bool stage_costs(const std::optional<StageCostsDeclaration>& declaration,
                     std::optional<StageCostsDeclaration>* copy) {
        if (!declaration) return true;
        StageCostsDeclaration* costs_copy = copy ? &copy->emplace() : nullptr;
        if (declaration->empty()) return true;
        return out_.bytes(std::span<const std::uint8_t>(stage_costs_tag)) &&
               stage_cost_blocks(declaration->blocks, target(costs_copy, &StageCostsDeclaration::blocks)) &&
               history_cost(declaration->history, target(costs_copy, &StageCostsDeclaration::history));
    }

    // Absent: byte 0. One block for every transition: byte 1, the block. One per transition:
    // byte 2, u64 count, the blocks.
    bool stage_cost_blocks(const std::optional<StageCostBlocks>& blocks, std::optional<StageCostBlocks>* copy) {
        if (!blocks) return out_.byte(0);
        StageCostBlocks* blocks_copy = copy ? &copy->emplace() : nullptr;
        if (const auto* shared = std::get_if<StageCostBlock>(&*blocks)) {
            return out_.byte(1) && stage_cost_block(*shared, alternative<StageCostBlock>(blocks_copy));
        }
        const auto& list = *std::get_if<std::vector<StageCostBlock>>(&*blocks);
        auto* list_copy = alternative<std::vector<StageCostBlock>>(blocks_copy);
        if (list_copy) list_copy->reserve(list.size());
        if (!out_.byte(2) || !out_.u64(list.size())) return false;
        for (const StageCostBlock& block : list) {
            if (!stage_cost_block(block, appended(list_copy))) return false;
        }
        return true;
    }

    // Each optional part as a presence byte (1 or 0), then the part when present.
    bool optional_dense(const std::optional<numeric::DenseMatrixDeclaration>& matrix,
                        std::optional<numeric::DenseMatrixDeclaration>* copy) {
        if (!matrix) return out_.byte(0);
        return out_.byte(1) && dense(*matrix, copy ? &copy->emplace() : nullptr);
    }
    bool optional_vec(const std::optional<std::vector<double>>& values, std::optional<std::vector<double>>* copy) {
        if (!values) return out_.byte(0);
        return out_.byte(1) && vec(*values, copy ? &copy->emplace() : nullptr);
    }

    // Q, R, S (dense), q, r (vec), each optional, then f64 c.
    bool stage_cost_block(const StageCostBlock& block, StageCostBlock* copy) {
        if (copy) copy->c = block.c;
        return optional_dense(block.Q, target(copy, &StageCostBlock::Q)) &&
               optional_dense(block.R, target(copy, &StageCostBlock::R)) &&
               optional_dense(block.S, target(copy, &StageCostBlock::S)) &&
               optional_vec(block.q, target(copy, &StageCostBlock::q)) &&
               optional_vec(block.r, target(copy, &StageCostBlock::r)) && out_.f64(block.c);
    }

    // Absent: byte 0. Present: byte 1, D in its stored CSR form, vec t, optional vec g, f64 c.
    bool history_cost(const std::optional<HistoryLeastSquares>& history, std::optional<HistoryLeastSquares>* copy) {
        if (!history) return out_.byte(0);
        HistoryLeastSquares* history_copy = copy ? &copy->emplace() : nullptr;
        if (history_copy) history_copy->c = history->c;
        return out_.byte(1) && stored_csr(history->D, target(history_copy, &HistoryLeastSquares::D)) &&
               vec(history->t, target(history_copy, &HistoryLeastSquares::t)) &&
               optional_vec(history->g, target(history_copy, &HistoryLeastSquares::g)) && out_.f64(history->c);
    }

    // Shorter copied runs are not noted: reading them again costs less than the note.
    static constexpr std::size_t min_tested_run = 256;

    Writer& out_;
    numeric::detail::FiniteRuns* tested_;
    bool in_place_;
};

}  // namespace encoding

using encoding::Encoder;

template <class Writer>
bool encode_problem(Writer& writer, const ProblemDeclaration& declaration,
                    std::span<const ContentBinding> sorted_bindings) {
    return Encoder<Writer>(writer).problem(declaration, sorted_bindings);
}

template <class Writer>
bool encode_domain(Writer& writer, const Domain& domain) {
    return Encoder<Writer>(writer).domain(domain);
}

template <class Writer>
bool encode_and_copy(Writer& writer, const ProblemDeclaration& declaration,
                     std::span<const ContentBinding> sorted_bindings, ProblemDeclaration& copy,
                     SystemModel& model_copy, numeric::detail::FiniteRuns& tested) {
    return Encoder<Writer>(writer, &tested).problem(declaration, sorted_bindings, &copy, &model_copy);
}

template <class Writer>
bool encode_in_place(Writer& writer, const ProblemDeclaration& declaration,
                     std::span<const ContentBinding> sorted_bindings, numeric::detail::FiniteRuns& tested) {
    return Encoder<Writer>(writer, &tested, true).problem(declaration, sorted_bindings);
}

}  // namespace zkt::problem::detail
