#pragma once

#include "arguments.hpp"

namespace zkt::driver {

// Resolves the fixture, writes the header and runs the fixture labels; returns the
// exit code 0, 2 or 3. Standard exceptions leave for the caller's handler.
int run(const Arguments& arguments);

}  // namespace zkt::driver
