// ZKT_FORMATS_PARALLEL_THRESHOLD=N sends documents of N bytes or more down the parallel paths,
// ZKT_FORMATS_CUT_THRESHOLD=N cuts arrays of N bytes or more out of them and
// ZKT_FORMATS_SCAN_CHUNK_BYTES=N lexes them for strings in chunks of N bytes and
// ZKT_FORMATS_LIST_PIECE_BYTES=N reads lists of domains cut out in pieces of about N bytes, so
// that the whole suite can run on those paths (ctest does so, with simdjson's best kernels and its portable
// ones).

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
    if (const char* chunk = std::getenv("ZKT_FORMATS_SCAN_CHUNK_BYTES")) {
        zkt::formats::detail::scan_chunk_bytes = std::stoull(chunk);
    }
    if (const char* piece = std::getenv("ZKT_FORMATS_LIST_PIECE_BYTES")) {
        zkt::formats::detail::list_piece_bytes = std::stoull(piece);
    }
    return true;
}();

}  // namespace
