// ZKT_FORMATS_PARALLEL_THRESHOLD=N sends documents of N bytes or more down the parallel path,
// so that the whole suite can run on it (ctest does so once).

#include <zkt/formats/detail/deferred_arrays.hpp>

#include <cstdlib>
#include <string>

namespace {

const bool threshold_set = [] {
    if (const char* threshold = std::getenv("ZKT_FORMATS_PARALLEL_THRESHOLD")) {
        zkt::formats::detail::parallel_threshold_bytes = std::stoull(threshold);
    }
    return true;
}();

}  // namespace
