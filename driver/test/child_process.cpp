#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zkt::driver::test {

namespace {

std::string read_all(int descriptor) {
    std::string text;
    lseek(descriptor, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

int scratch_file() {
    char name[] = "/tmp/zkt_child_XXXXXX";
    const int descriptor = mkstemp(name);
    if (descriptor < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return descriptor;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments,
                   const ChildOptions& options) {
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
    env_texts.insert(env_texts.end(), options.environment.begin(), options.environment.end());
    const std::vector<char*> argv = pointers_to(argv_texts);
    const std::vector<char*> envp = pointers_to(env_texts);

    const int err_file = scratch_file();
    int out_descriptor = -1;
    switch (options.out) {
        case ChildOutput::captured: out_descriptor = scratch_file(); break;
        case ChildOutput::closed: break;
        case ChildOutput::full_device: out_descriptor = open("/dev/full", O_WRONLY); break;
        case ChildOutput::abandoned_pipe: {
            int ends[2];
            if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
            close(ends[0]);  // the reader leaves before the writer starts
            out_descriptor = ends[1];
            break;
        }
    }
    const int null_input = open("/dev/null", O_RDONLY);

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        dup2(null_input, 0);
        if (out_descriptor >= 0) dup2(out_descriptor, 1);
        else close(1);
        dup2(err_file, 2);
        for (const int descriptor : {null_input, out_descriptor, err_file})
            if (descriptor > 2) close(descriptor);
        signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        signal(SIGALRM, SIG_DFL);
        alarm(options.timeout_seconds);  // survives exec: a child that runs on is ended
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ChildRun run;
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (options.out == ChildOutput::captured) run.out = read_all(out_descriptor);
    run.err = read_all(err_file);
    for (const int descriptor : {null_input, out_descriptor, err_file})
        if (descriptor >= 0) close(descriptor);
    return run;
}

}  // namespace zkt::driver::test
