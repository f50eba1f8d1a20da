#pragma once

// Paths for files a test writes: each process has its own, because ctest runs the suite several
// times at once (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace zkt::formats::test {

inline std::filesystem::path scratch_path(std::string_view name) {
    return std::filesystem::path(::testing::TempDir()) / (std::string(name) + "_" + std::to_string(::getpid()));
}

}  // namespace zkt::formats::test
