#include <zkt/problem/domain.hpp>
#include <zkt/problem/detail/intake_checks.hpp>

#include <cmath>
#include <utility>

namespace zkt::problem {

namespace detail {

std::string FieldPath::text() const {
    std::string out;
    out.reserve(base.size() + (index ? 22 : 0));
    out.append(base);
    if (index) append_index(out, *index);
    return out;
}

std::string FieldPath::child(std::string_view suffix) const {
    std::string out = text();
    out.push_back('.');
    out.append(suffix);
    return out;
}

Result<std::monostate> check_point_at(std::span<const double> coordinates, std::uint64_t dimension,
                                      const FieldPath& path) {
    // The size test comes first, so a point of the wrong length is reported as such even if
    // it also holds a nonfinite coordinate.
    if (coordinates.size() != dimension) {
        return invalid_argument(path.child("dimension"), "Point dimension must match the model port.");
    }
    for (const double coordinate : coordinates) {
        if (!std::isfinite(coordinate)) {
            return invalid_argument(path.child("point"), "Point coordinates must be finite.");
        }
    }
    return std::monostate{};
}

namespace {

Diagnostic ambient_mismatch(const FieldPath& path) {
    return invalid_argument(path.child("dimension"), "Set ambient dimension must match the model port.");
}

}  // namespace

Result<std::monostate> check_domain_at(const Domain& domain, std::uint64_t dimension, const FieldPath& path) {
    switch (tag_of(domain)) {
        case DomainTag::empty:
            if (std::get_if<EmptyDomain>(&domain)->dimension != dimension) return ambient_mismatch(path);
            return std::monostate{};
        case DomainTag::unconstrained:
            if (std::get_if<UnconstrainedDomain>(&domain)->dimension != dimension) return ambient_mismatch(path);
            return std::monostate{};
        case DomainTag::point:
            return check_point_at(std::get_if<PointDomain>(&domain)->coordinates, dimension, path);
        case DomainTag::set: {
            const sets::SetHandle& handle = std::get_if<SetDomain>(&domain)->handle;
            auto opened = sets::native_payload_view(handle);
            if (opened.index() != 0) {
                Diagnostic inner = std::move(std::get<1>(opened));
                inner.field = path.child(inner.field);
                return inner;
            }
            if (handle.ambient_dimension != dimension) return ambient_mismatch(path);
            return std::monostate{};
        }
    }
    return std::monostate{};  // unreachable: the variant has exactly four alternatives
}

Result<std::monostate> check_stage_list(std::span<const Domain> stages, std::uint64_t horizon,
                                        std::uint64_t dimension, std::string_view base) {
    if (stages.size() != horizon) {
        return invalid_argument(std::string(base), "Set stage count must match the model horizon.");
    }
    for (std::uint64_t k = 0; k < stages.size(); ++k) {
        auto checked = check_domain_at(stages[k], dimension, FieldPath{base, k});
        if (checked.index() != 0) return checked;
    }
    return std::monostate{};
}

Result<std::monostate> check_quantifier(Quantifier quantifier, std::string_view path) {
    if (quantifier != Quantifier::existential && quantifier != Quantifier::universal) {
        return invalid_argument(std::string(path), "Declare an existential or universal quantifier explicitly.");
    }
    return std::monostate{};
}

}  // namespace detail

Result<std::monostate> check_domain(const Domain& domain, std::uint64_t dimension, std::string_view path) {
    return detail::check_domain_at(domain, dimension, detail::FieldPath{path, std::nullopt});
}

Result<std::monostate> check_point(std::span<const double> coordinates, std::uint64_t dimension,
                                   std::string_view path) {
    return detail::check_point_at(coordinates, dimension, detail::FieldPath{path, std::nullopt});
}

}  // namespace zkt::problem
