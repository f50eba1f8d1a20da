#pragma once

// The whole public API of zkt.

#include <zkt/numeric/assurance.hpp>
#include <zkt/numeric/diagnostic.hpp>
#include <zkt/numeric/interval.hpp>
#include <zkt/numeric/lp_support.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/vector.hpp>
