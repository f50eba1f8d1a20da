#pragma once
// Fixture of the include-order check: the registry reaching up into verification, the cycle
// the check exists to refuse.
#include <zkt/numeric/clock.hpp>
#include <zkt/verification/options.hpp>
