#pragma once

// Runs a program as a child process with chosen standard output and SIGPIPE disposition, and
// collects how it ended and what it wrote.

#include <string>
#include <vector>

namespace zkt::driver::test {

enum class ChildOutput {
    captured,        // a file, read back afterwards
    closed,          // descriptor 1 closed
    full_device,     // /dev/full: every write fails with ENOSPC
    abandoned_pipe,  // a pipe whose reader has already gone
};

struct ChildOptions {
    ChildOutput out = ChildOutput::captured;
    bool ignore_sigpipe = false;
    std::vector<std::string> environment;  // "NAME=value" entries added to this process's
    unsigned timeout_seconds = 20;         // then SIGALRM ends the child
};

struct ChildRun {
    bool exited = false;  // false: ended by a signal
    int exit_code = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments,
                   const ChildOptions& options = {});

}  // namespace zkt::driver::test
