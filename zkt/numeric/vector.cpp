#include <zkt/numeric/vector.hpp>

#include <cmath>
#include <memory>
#include <utility>

namespace zkt::numeric {

Result<VectorHandle> make_vector(VectorView view) {
    for (std::uint64_t i = 0; i < view.count; ++i) {
        if (!std::isfinite(view.data[i])) {
            return invalid_argument("numeric.values", "Vector values must be finite doubles.");
        }
    }
    std::vector<double> values(view.data, view.data + view.count);
    return VectorHandle(std::make_shared<const detail::VectorStorage>(detail::VectorStorage{std::move(values)}),
                        detail::VectorKey{});
}

}  // namespace zkt::numeric
