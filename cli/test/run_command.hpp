#pragma once

// Runs the built zkt command as a user would, with no standard input, and collects its exit
// code and both output streams.

#include <string>
#include <vector>

namespace zkt::cli::test {

struct CommandRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// `redirect` replaces the capture of standard output (for example "> /dev/full").
CommandRun run_zkt(const std::vector<std::string>& arguments, const std::string& redirect = "");

std::string read_text(const std::string& path);

// A fresh empty directory under the system's temporary folder, removed by the destructor.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// Paths of the committed examples and of the built programs.
std::string example(const std::string& relative);

}  // namespace zkt::cli::test
