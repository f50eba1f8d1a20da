#pragma once

namespace zkt::bench {

// Registers formats/read_resolve: a problem file of at least 200 MB read and resolved, against
// resolving the same declaration from memory.
void register_formats_benchmarks();

}  // namespace zkt::bench
