/*
 * Sets up signals and the message language, then runs the batch; progress is drawn only when
 * standard error is a terminal.
 */
#include <unistd.h>

#include <iostream>

#include "atomic_file_stream.h"
#include "batch.h"
#include "messages.h"

int main(int argc, char** argv) {
    PrepareSignalsForSaving();
    ChooseMessageLanguage();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunPelkoconv(arguments, std::cout, std::cerr, ::isatty(2) != 0);
}
