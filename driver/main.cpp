#include "run.hpp"

int main(int argc, char** argv) { return zkt::driver::run_tool(argc, argv); }
