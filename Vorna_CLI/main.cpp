// rureredo: the engine's command-line front; every command is a row of the command table.
#include "Vorna_CLI/commands/Areas.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    vorna::cli::CommandTable table(vorna::cli::Areas::all);
    return table.run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
