/*
 * Readies signals for saving, hands the arguments after the program name to RunDarvi, returns its
 * status.
 */
#include <iostream>

#include "atomic_file_stream.h"
#include "darvi_main.h"

int main(int argc, char** argv) {
    PrepareSignalsForSaving();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = RunDarvi(arguments, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
