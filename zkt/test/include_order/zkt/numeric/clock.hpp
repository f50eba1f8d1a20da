#pragma once
// Fixture of the include-order check: a lowest-layer header.
#include <zkt/numeric/result.hpp>
