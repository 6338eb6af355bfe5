/*
 * Hands the arguments after the program name to run and returns its status.
 */
#include <iostream>

#include "tester/cli/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return ostrel::cli::run(args, std::cout, std::cerr);
}
