#include <zkt/optimization/objective.hpp>
#include <zkt/numeric/detail/frozen_access.hpp>

#include <cmath>
#include <utility>

namespace zkt::optimization {

using numeric::detail::part;

namespace {

using Made = ArithmeticResult<ObjectiveHandle>;

bool is_nonnegative_finite(double value) noexcept {
    return std::isfinite(value) && value >= 0.0;  // -0.0 >= 0.0 holds
}

Diagnostic offset_not_finite() {
    return invalid_argument("objective.offset", "Offset must be finite.");
}

Made publish(ObjectiveTerms terms, const ObjectivePolicy& policy, std::optional<QuadraticCheckReport> check,
             detail::ObjectiveKey key) {
    return ObjectiveHandle{std::make_shared<const detail::ObjectiveStorage>(
        detail::ObjectiveFields{std::move(terms), policy, std::move(check)}, key)};
}

Made make_linear(const numeric::Frozen<LinearDeclaration>& frozen, const ObjectivePolicy& policy,
                 detail::ObjectiveKey key) {
    const LinearDeclaration& declaration = *frozen;
    auto coefficients = numeric::make_vector(part(frozen, declaration.coefficients));
    if (coefficients.index() != 0) {
        return std::get<1>(std::move(coefficients));
    }
    if (!std::isfinite(declaration.offset)) {
        return offset_not_finite();
    }
    return publish(LinearTerms{std::get<0>(std::move(coefficients)), declaration.offset}, policy, std::nullopt, key);
}

Made make_quadratic(const numeric::Frozen<QuadraticDeclaration>& frozen, const ObjectivePolicy& policy,
                    detail::ObjectiveKey key) {
    const QuadraticDeclaration& declaration = *frozen;
    auto quadratic = numeric::make_dense_matrix(part(frozen, declaration.quadratic));
    if (quadratic.index() != 0) {
        return std::get<1>(std::move(quadratic));
    }
    auto linear = numeric::make_vector(part(frozen, declaration.linear));
    if (linear.index() != 0) {
        return std::get<1>(std::move(linear));
    }
    const auto& shape = declaration.quadratic;
    if (shape.cols != shape.rows || shape.cols != declaration.linear.size()) {
        return invalid_argument("objective.shape", "Quadratic matrix must be square and match the linear term.");
    }
    if (!std::isfinite(declaration.offset)) {
        return offset_not_finite();
    }
    auto& matrix = std::get<0>(quadratic);
    auto report = check_quadratic(matrix, policy.absolute_tolerance, policy.relative_tolerance);
    switch (report.index()) {
        case 1:
            return std::get<1>(std::move(report));
        case 2:
            return std::get<2>(std::move(report));
        default:
            break;
    }
    return publish(QuadraticTerms{std::move(matrix), std::get<0>(std::move(linear)), declaration.offset}, policy,
                   std::get<0>(std::move(report)), key);
}

Made make_residual(const numeric::Frozen<ResidualDeclaration>& frozen, const ObjectivePolicy& policy,
                   detail::ObjectiveKey key) {
    const ResidualDeclaration& declaration = *frozen;
    auto map = numeric::make_dense_matrix(part(frozen, declaration.map));
    if (map.index() != 0) {
        return std::get<1>(std::move(map));
    }
    auto target = numeric::make_vector(part(frozen, declaration.target));
    if (target.index() != 0) {
        return std::get<1>(std::move(target));
    }
    if (declaration.target.size() != declaration.map.rows) {
        return invalid_argument("objective.shape", "Residual target must match map rows.");
    }
    return publish(ResidualTerms{std::get<0>(std::move(map)), std::get<0>(std::move(target))}, policy,
                   std::nullopt, key);
}

}  // namespace

ArithmeticResult<ObjectiveHandle> make_objective(const ObjectiveDeclaration& declaration,
                                                 const ObjectivePolicy& policy) {
    return make_objective(numeric::Frozen<ObjectiveDeclaration>::copy_of(declaration), policy);
}

ArithmeticResult<ObjectiveHandle> make_objective(const numeric::Frozen<ObjectiveDeclaration>& frozen,
                                                 const ObjectivePolicy& policy) {
    const ObjectiveDeclaration& declaration = *frozen;
    const auto assurance = static_cast<std::int32_t>(policy.assurance);
    if (assurance != static_cast<std::int32_t>(Assurance::numerical) &&
        assurance != static_cast<std::int32_t>(Assurance::validated)) {
        return invalid_argument("objective.assurance", "Unknown requested assurance.");
    }
    if (!is_nonnegative_finite(policy.absolute_tolerance) || !is_nonnegative_finite(policy.relative_tolerance)) {
        return invalid_argument("objective.policy", "Tolerances must be finite and nonnegative.");
    }
    if (policy.assurance == Assurance::validated) {
        return unsupported("objective.assurance",
                           "This module supplies numerical arithmetic only; validated evidence is unavailable.");
    }
    const detail::ObjectiveKey key{};
    switch (declaration.index()) {
        case 0:
            return make_linear(part(frozen, std::get<0>(declaration)), policy, key);
        case 1:
            return make_quadratic(part(frozen, std::get<1>(declaration)), policy, key);
        default:
            return make_residual(part(frozen, std::get<2>(declaration)), policy, key);
    }
}

std::uint64_t dimension(const ObjectiveHandle& objective) noexcept {
    const ObjectiveTerms& terms = objective->terms;
    switch (terms.index()) {
        case 0:
            return std::get_if<0>(&terms)->coefficients.size();
        case 1:
            return std::get_if<1>(&terms)->linear.size();
        default:
            return std::get_if<2>(&terms)->map.cols();
    }
}

ObjectiveTerms terms(const ObjectiveHandle& objective) {
    return objective->terms;
}

const ObjectivePolicy& policy(const ObjectiveHandle& objective) noexcept {
    return objective->policy;
}

const std::optional<QuadraticCheckReport>& check(const ObjectiveHandle& objective) noexcept {
    return objective->check;
}

}  // namespace zkt::optimization
