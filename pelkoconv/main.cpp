#include <unistd.h>

#include <iostream>

#include "batch.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunPelkoconv(arguments, std::cout, std::cerr, ::isatty(2) != 0);
}
