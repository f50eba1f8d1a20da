#pragma once

#include <zkt/numeric/diagnostic.hpp>
#include <zkt/numeric/interval.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zkt {

namespace lp {

// Authored linear program: minimise objective . x + offset subject to
// row_bounds[i] on (A x)_i and variable_bounds[j] on x_j. Construction reads it and keeps nothing.
struct LinearProgramDeclaration {
    std::string problem_id;
    std::string program_id;
    std::vector<double> objective;
    double offset = 0.0;
    numeric::CsrMatrixDeclaration matrix;
    std::vector<Interval> variable_bounds;
    std::vector<Interval> row_bounds;
};

}  // namespace lp

class LinearProgram;

// Alternative 0 the program, alternative 1 exactly one diagnostic.
using LinearProgramResult = std::variant<LinearProgram, DiagnosticList>;

// An immutable, validated linear program. Copies share one storage record; there is no empty program.
class LinearProgram {
public:
    // The validated record every copy shares.
    struct Storage {
        std::string problem_id;
        std::string program_id;
        numeric::VectorHandle objective;
        double offset = 0.0;
        numeric::MatrixHandle matrix;  // always the CSR alternative
        std::vector<Interval> variable_bounds;
        std::vector<Interval> row_bounds;
    };

    // Validates the declaration completely and builds the program, or reports the first fault
    // as a one-entry list ("lp.identity", "lp.shape", "lp.offset", "lp.variables",
    // "lp.rows", or the numeric factories' own). Throws only std::bad_alloc.
    static LinearProgramResult create(const lp::LinearProgramDeclaration& declaration);

    // Reads of the validated record; none copies it.
    const std::string& problem_id() const noexcept { return storage_->problem_id; }
    const std::string& program_id() const noexcept { return storage_->program_id; }
    const numeric::VectorHandle& objective() const noexcept { return storage_->objective; }
    double offset() const noexcept { return storage_->offset; }
    const numeric::MatrixHandle& matrix() const noexcept { return storage_->matrix; }
    const std::vector<Interval>& variable_bounds() const noexcept { return storage_->variable_bounds; }
    const std::vector<Interval>& row_bounds() const noexcept { return storage_->row_bounds; }
    const std::shared_ptr<const Storage>& storage() const noexcept { return storage_; }

    // n, the number of variables, and m, the number of matrix rows.
    std::uint64_t variable_count() const noexcept { return storage_->variable_bounds.size(); }
    std::uint64_t row_count() const noexcept { return storage_->row_bounds.size(); }

private:
    explicit LinearProgram(std::shared_ptr<const Storage> storage) noexcept : storage_(std::move(storage)) {}

    std::shared_ptr<const Storage> storage_;
};

namespace lp {

// True when (problem_id, program_id) is the program's subject, compared byte for byte.
bool belongs_to(std::string_view problem_id, std::string_view program_id, const LinearProgram& program) noexcept;

}  // namespace lp

}  // namespace zkt
