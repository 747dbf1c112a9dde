/*
 * Parses the command line and passes the options to the host's run; when the parser returns an
 * exit instead, prints its text and returns its status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/run/options.h"
#include "host/run/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = korve::host::parseCommandLine(arguments);
    if (auto* exit = std::get_if<korve::host::CommandLineExit>(&parsed)) {
        std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
        return exit->status;
    }
    return korve::host::run(std::get<korve::host::Options>(parsed));
}
