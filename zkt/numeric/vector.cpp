#include <zkt/numeric/detail/finite.hpp>
#include <zkt/numeric/detail/inline_values.hpp>
#include <zkt/numeric/vector.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace zkt::numeric {

namespace {

std::optional<Diagnostic> vector_fault(VectorView view) {
    if (!all_finite(std::span<const double>(view.data, static_cast<std::size_t>(view.count)))) {
        return invalid_argument("numeric.values", "Vector values must be finite doubles.");
    }
    return std::nullopt;
}

}  // namespace

Result<VectorHandle> make_vector(VectorView view) {
    if (auto fault = vector_fault(view)) return std::move(*fault);
    const std::span<const double> values(view.data, static_cast<std::size_t>(view.count));
    if (!values.empty() && values.size() <= detail::most_inline_values) {
        const auto record = [](detail::SharedArray<double> kept) { return detail::VectorStorage{std::move(kept)}; };
        return VectorHandle(detail::inline_record<detail::VectorStorage>(values, record), detail::VectorKey{});
    }
    return VectorHandle(std::make_shared<const detail::VectorStorage>(
                            detail::VectorStorage{detail::SharedArray<double>::copy_of(values)}),
                        detail::VectorKey{});
}

Result<VectorHandle> make_vector(const Frozen<std::vector<double>>& values) {
    if (!values.known_finite(*values)) {
        if (auto fault = vector_fault(view_of(*values))) return std::move(*fault);
    }
    return VectorHandle(std::make_shared<const detail::VectorStorage>(
                            detail::VectorStorage{detail::SharedArray<double>::share(values)}),
                        detail::VectorKey{});
}

}  // namespace zkt::numeric
