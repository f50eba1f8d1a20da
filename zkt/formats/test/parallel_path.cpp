// ZKT_FORMATS_PARALLEL_THRESHOLD=N sends documents of N bytes or more down the parallel paths,
// and ZKT_FORMATS_CUT_THRESHOLD=N cuts arrays of N bytes or more out of them, so that the whole
// suite can run on those paths (ctest does so once).

#include <zkt/formats/detail/deferred_arrays.hpp>
#include <zkt/formats/detail/skeleton.hpp>

#include <cstdlib>
#include <string>

namespace {

const bool threshold_set = [] {
    if (const char* threshold = std::getenv("ZKT_FORMATS_PARALLEL_THRESHOLD")) {
        zkt::formats::detail::parallel_threshold_bytes = std::stoull(threshold);
    }
    if (const char* threshold = std::getenv("ZKT_FORMATS_CUT_THRESHOLD")) {
        zkt::formats::detail::cut_threshold_bytes = std::stoull(threshold);
    }
    return true;
}();

}  // namespace
