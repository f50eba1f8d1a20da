#include <zkt/sets/metadata.hpp>

#include <string_view>
#include <unordered_set>

namespace zkt::sets {

Result<std::monostate> check_metadata(const SetMetadata& metadata) {
    if (metadata.id.empty()) {
        return invalid_argument("sets.id", "Set identity must be nonempty.");
    }
    const auto& labels = metadata.labels;
    if (!labels.empty() && labels.size() != metadata.ambient_dimension) {
        return invalid_argument("sets.labels", "Supply no labels or one label per ambient coordinate.");
    }
    // One pass in order, so the first empty or repeated label is the one reported.
    std::unordered_set<std::string_view> seen;
    seen.reserve(labels.size());
    for (const auto& label : labels) {
        if (label.empty() || !seen.insert(label).second) {
            return invalid_argument("sets.labels", "Coordinate labels must be nonempty and unique.");
        }
    }
    return std::monostate{};
}

}  // namespace zkt::sets
