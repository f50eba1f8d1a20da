#include <zkt/lp/linear_program.hpp>

#include <cmath>
#include <utility>

namespace zkt {

namespace {

LinearProgramResult reject(std::string field, std::string message) {
    return LinearProgramResult{std::in_place_index<1>, DiagnosticCode::invalid_argument, std::move(field),
                               std::move(message)};
}

// A diagnostic from the numeric layer is passed on unchanged as the only entry.
LinearProgramResult pass_on(Diagnostic diagnostic) {
    return LinearProgramResult{std::in_place_index<1>, DiagnosticList{std::move(diagnostic)}};
}

bool all_valid(const std::vector<Interval>& intervals) noexcept {
    for (const Interval& interval : intervals) {
        if (!is_valid(interval)) return false;
    }
    return true;
}

}  // namespace

LinearProgramResult LinearProgram::create(const lp::LinearProgramDeclaration& declaration) {
    if (declaration.problem_id.empty() || declaration.program_id.empty()) {
        return reject("lp.identity", "problem and program IDs must be nonempty");
    }
    // Counts only, against the declared matrix shape, before any value is looked at.
    const std::uint64_t columns = declaration.matrix.cols;
    const std::uint64_t rows = declaration.matrix.rows;
    if (declaration.objective.size() != columns || declaration.variable_bounds.size() != columns ||
        declaration.row_bounds.size() != rows) {
        return reject("lp.shape", "objective, bounds and CSR shapes disagree");
    }
    if (!std::isfinite(declaration.offset)) {
        return reject("lp.offset", "offset must be finite");
    }
    if (!all_valid(declaration.variable_bounds)) {
        return reject("lp.variables", "invalid variable interval");
    }
    if (!all_valid(declaration.row_bounds)) {
        return reject("lp.rows", "invalid row interval");
    }

    auto objective = numeric::make_vector(numeric::view_of(declaration.objective));
    if (objective.index() != 0) return pass_on(std::get<1>(std::move(objective)));
    auto matrix = numeric::make_csr_matrix(declaration.matrix);
    if (matrix.index() != 0) return pass_on(std::get<1>(std::move(matrix)));

    auto storage = std::make_shared<const Storage>(Storage{
        declaration.problem_id,
        declaration.program_id,
        std::get<0>(std::move(objective)),
        declaration.offset,
        std::get<0>(std::move(matrix)),
        declaration.variable_bounds,
        declaration.row_bounds,
    });
    return LinearProgramResult{std::in_place_index<0>, LinearProgram{std::move(storage)}};
}

namespace lp {

bool belongs_to(std::string_view problem_id, std::string_view program_id, const LinearProgram& program) noexcept {
    return problem_id == program.problem_id() && program_id == program.program_id();
}

}  // namespace lp

}  // namespace zkt
