// The command table's library: its one exported function runs the whole table, as `rureredo` did alone.
#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/commands/Areas.h"

#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int rureredo_table_run(int argc, char** argv) {
    vorna::cli::CommandTable table(vorna::cli::Areas::all);
    return table.run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
