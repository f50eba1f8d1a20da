#pragma once

// How the canonical encoding is written, for any writer with HashStream's interface. Only
// identity.cpp (for HashStream) and the encoding tests (for their byte recorder) include it.

#include <zkt/problem/detail/encoding.hpp>

#include <zkt/sets/handle.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace zkt::problem::detail {

namespace encoding {

inline constexpr std::string_view identity_length_field = "problem.identity.length";
// ZKT-PROBLEM, a zero byte, format version 1 (four bytes) and the fixed zero byte.
inline constexpr std::array<std::uint8_t, 17> preamble = {0x5A, 0x4B, 0x54, 0x2D, 0x50, 0x52, 0x4F, 0x42, 0x4C,
                                                          0x45, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};

// A run of zeros to write the unstored positions of a CSR matrix in large pieces.
inline constexpr std::size_t zero_run = 512;
inline constexpr std::array<double, zero_run> zeros{};

// Writes the items of the canonical encoding. Every write goes through the writer, which
// stages the bytes and gates the running count; a false return means the encoding stopped
// and the writer holds the diagnostic.
template <class Writer>
class Encoder {
public:
    explicit Encoder(Writer& writer) noexcept : out_(writer) {}

    bool problem(const ProblemDeclaration& declaration, std::span<const ContentBinding> bindings) {
        if (!declaration.model) return stop(invalid_argument("problem.model", "model is required"));
        const SystemModel& model = *declaration.model;
        return out_.bytes(std::span<const std::uint8_t>(preamble)) && out_.u64(model.state_dimension) &&
               out_.u64(model.control_dimension) && out_.u64(model.external_dimension) &&
               vec(declaration.state_times) && dynamics(model.dynamics) && channels(model.observation) &&
               initial(declaration.initial) && controls(declaration.controls) && domains(declaration.states) &&
               temporal(declaration.temporal) && external(declaration.external) &&
               out_.byte(declaration.information == InformationPattern::observation_independent ? 0 : 1) &&
               objective(declaration.objective) && out_.byte(0) && content(bindings);
    }

    bool domain(const Domain& domain) {
        switch (tag_of(domain)) {
            case DomainTag::empty:
                return out_.byte(0) && out_.u64(std::get_if<EmptyDomain>(&domain)->dimension);
            case DomainTag::unconstrained:
                return out_.byte(1) && out_.u64(std::get_if<UnconstrainedDomain>(&domain)->dimension);
            case DomainTag::point:
                return out_.byte(2) && vec(std::get_if<PointDomain>(&domain)->coordinates);
            case DomainTag::set:
                return set(std::get_if<SetDomain>(&domain)->handle);
        }
        return stop(invalid_argument(std::string(identity_length_field), "canonical domain has no alternative"));
    }

private:
    bool stop(Diagnostic diagnostic) {
        out_.stop(std::move(diagnostic));
        return false;
    }
    bool stop(std::string_view message) {
        return stop(invalid_argument(std::string(identity_length_field), std::string(message)));
    }

    // vec: u64 count, then the values.
    bool vec(std::span<const double> values) {
        if (values.size() > max_canonical_values) return stop(vector_width_message);
        if (values.size() > out_.bytes_left() / 8) return stop(encoding_limit_message);
        return out_.u64(values.size()) && out_.f64s(values);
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
    bool dense(const numeric::DenseMatrixDeclaration& matrix) {
        if (!matrix_gate(matrix.rows, matrix.cols)) return false;
        // A resolved declaration always holds rows x cols values; never read past them.
        if (matrix.values.size() != matrix.rows * matrix.cols) {
            return stop("canonical matrix storage does not match its shape");
        }
        return out_.u64(matrix.rows) && out_.u64(matrix.cols) && out_.f64s(matrix.values);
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

    bool domains(std::span<const Domain> list) {
        if (!out_.u64(list.size())) return false;
        for (const Domain& entry : list) {
            if (!domain(entry)) return false;
        }
        return true;
    }

    bool quantifier(Quantifier value) { return out_.byte(value == Quantifier::existential ? 1 : 2); }

    bool coefficients(const zkt::model::DynamicsCoefficients& set) {
        return dense(set.A) && dense(set.B) && dense(set.E) && vec(set.offset);
    }

    bool dynamics(const zkt::model::DynamicsDeclaration& declaration) {
        if (const auto* shared = std::get_if<zkt::model::DynamicsCoefficients>(&declaration.coefficients)) {
            return out_.byte(0) && coefficients(*shared);
        }
        const auto& per_stage = *std::get_if<std::vector<zkt::model::DynamicsCoefficients>>(&declaration.coefficients);
        if (!out_.byte(1) || !out_.u64(per_stage.size())) return false;
        for (const auto& set : per_stage) {
            if (!coefficients(set)) return false;
        }
        return true;
    }

    bool observation(const zkt::model::ObservationCoefficients& set) {
        return dense(set.C) && dense(set.Du) && dense(set.Dw) && dense(set.F) && vec(set.offset);
    }

    bool position(const zkt::model::EventPosition& at) {
        return out_.u64(at.stage) && out_.byte(at.phase == zkt::model::EventPhase::state_time ? 0 : 1);
    }

    bool channel(const zkt::model::ObservationChannel& channel) {
        if (const auto* shared = std::get_if<zkt::model::ObservationCoefficients>(&channel.coefficients)) {
            if (!out_.byte(0) || !observation(*shared)) return false;
        } else {
            const auto& per_sample = *std::get_if<std::vector<zkt::model::ObservationCoefficients>>(&channel.coefficients);
            if (!out_.byte(1) || !out_.u64(per_sample.size())) return false;
            for (const auto& set : per_sample) {
                if (!observation(set)) return false;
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

    bool channels(std::span<const zkt::model::ObservationChannel> list) {
        if (!out_.u64(list.size())) return false;
        for (const auto& entry : list) {
            if (!channel(entry)) return false;
        }
        return true;
    }

    bool initial(const InitialDeclaration& declaration) {
        if (const auto* point = std::get_if<PointInitial>(&declaration)) {
            return out_.byte(0) && vec(point->coordinates);
        }
        const auto& set_valued = *std::get_if<SetValuedInitial>(&declaration);
        return out_.byte(1) && quantifier(set_valued.quantifier) && domain(set_valued.domain);
    }

    bool catalogue(const Catalogue& catalogue) {
        if (!out_.u64(catalogue.dimension) || !out_.u64(catalogue.actions.size())) return false;
        for (const std::vector<double>& action : catalogue.actions) {
            if (!vec(action)) return false;
        }
        return true;
    }

    bool controls(const ControlsDeclaration& declaration) {
        if (const auto* continuous = std::get_if<ContinuousControls>(&declaration)) {
            return out_.byte(0) && domains(continuous->stages);
        }
        if (const auto* finite = std::get_if<FiniteControls>(&declaration)) {
            return out_.byte(1) && catalogue(finite->catalogue);
        }
        const auto& mixed = *std::get_if<MixedControls>(&declaration);
        return out_.byte(2) && domains(mixed.stages) && catalogue(mixed.catalogue);
    }

    bool bound_end(const std::optional<double>& end) {
        if (!out_.byte(end ? 1 : 0)) return false;
        return !end || out_.f64(*end);
    }

    // Temporal rows are written in their stored CSR form.
    bool temporal(const std::optional<TemporalDeclaration>& declaration) {
        if (!declaration) return out_.byte(0);
        const numeric::CsrMatrixDeclaration& matrix = declaration->matrix;
        if (!out_.byte(1) || !out_.u64(matrix.rows) || !out_.u64(matrix.cols) ||
            !out_.u64(matrix.offsets.size()) || !out_.u64s(matrix.offsets) || !out_.u64(matrix.indices.size()) ||
            !out_.u64s(matrix.indices) || !vec(matrix.values) || !out_.u64(declaration->bounds.size())) {
            return false;
        }
        for (const Interval& bound : declaration->bounds) {
            if (!bound_end(bound.lower) || !bound_end(bound.upper)) return false;
        }
        return true;
    }

    bool external(const std::optional<ExternalDeclaration>& declaration) {
        if (!declaration) return out_.byte(0);
        if (const auto* known = std::get_if<KnownExternal>(&*declaration)) {
            if (!out_.byte(1) || !out_.u64(known->stages.size())) return false;
            for (const std::vector<double>& stage : known->stages) {
                if (!vec(stage)) return false;
            }
            return true;
        }
        if (const auto* set_valued = std::get_if<SetValuedExternal>(&*declaration)) {
            return out_.byte(2) && quantifier(set_valued->quantifier) && domains(set_valued->stages);
        }
        const auto& adversarial = *std::get_if<AdversarialExternal>(&*declaration);
        return out_.byte(3) && quantifier(adversarial.quantifier) && domains(adversarial.stages) &&
               text(adversarial.semantics_reference);
    }

    bool objective(const optimization::ObjectiveDeclaration& declaration) {
        if (const auto* linear = std::get_if<optimization::LinearDeclaration>(&declaration)) {
            return out_.byte(0) && vec(linear->coefficients) && out_.f64(linear->offset);
        }
        if (const auto* quadratic = std::get_if<optimization::QuadraticDeclaration>(&declaration)) {
            return out_.byte(1) && dense(quadratic->quadratic) && vec(quadratic->linear) &&
                   out_.f64(quadratic->offset);
        }
        const auto& residual = *std::get_if<optimization::ResidualDeclaration>(&declaration);
        return out_.byte(2) && dense(residual.map) && vec(residual.target);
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

    Writer& out_;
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

}  // namespace zkt::problem::detail
