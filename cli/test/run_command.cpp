#include "run_command.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zkt::cli::test {

namespace {

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zkt_cli_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

CommandRun run_zkt(const std::vector<std::string>& arguments, const std::string& redirect) {
    const ScratchDirectory scratch;
    const std::string out_path = scratch.path() + "/out";
    const std::string err_path = scratch.path() + "/err";
    std::string command = shell_quote(ZKT_COMMAND_PATH);
    for (const std::string& argument : arguments) command += ' ' + shell_quote(argument);
    command += " </dev/null 2>" + shell_quote(err_path);
    command += redirect.empty() ? " >" + shell_quote(out_path) : " " + redirect;
    const int status = std::system(command.c_str());
    CommandRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    return run;
}

std::string example(const std::string& relative) { return std::string(ZKT_EXAMPLES_DIR) + "/" + relative; }

}  // namespace zkt::cli::test
