#pragma once

#include <cstdio>

namespace zkt::bench {

// Registers fixture/{verify,record,kernel}/{valid,violating}.
void register_fixture_benchmarks();

// Checks once that the verifier, the record baseline and the numeric kernel agree bit for
// bit on both fixture candidates; prints the outcome and returns whether they agree.
bool check_fixture_agreement(std::FILE* out);

}  // namespace zkt::bench
