#include "arguments.hpp"
#include "run.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        const auto arguments = zkt::driver::parse_arguments(argc, argv);
        return zkt::driver::run(arguments);
    } catch (const std::exception& failure) {
        std::fputs(failure.what(), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
}
