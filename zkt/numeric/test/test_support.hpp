#pragma once

#include <zkt/numeric/result.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zkt {

// Lets GoogleTest print a diagnostic readably when a comparison fails.
inline void PrintTo(const Diagnostic& diagnostic, std::ostream* out) {
    *out << "{code " << static_cast<int>(diagnostic.code) << ", \"" << diagnostic.field << "\", \""
         << diagnostic.message << "\"}";
}

}  // namespace zkt

namespace zkt::numeric::test {

// One row of a factory's rejection table.
template <class Input>
struct Rejection {
    std::string name;
    Input input;
    Diagnostic expected;
};

template <class T>
const Diagnostic* diagnostic_of(const Result<T>& result) {
    return std::get_if<1>(&result);
}

}  // namespace zkt::numeric::test
