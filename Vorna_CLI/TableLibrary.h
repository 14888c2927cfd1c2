// TableLibrary: the command table's own library, found beside the program or in its library folder, and run.
#pragma once

namespace vorna::cli::TableLibrary {

/// The name of the table's run function in the library: `int (int argc, char** argv)`, as `main`.
inline constexpr const char* entryName = "rureredo_table_run";

/// Loads the library and runs the table on the program's arguments; its status. Status 1, with the reason on
/// standard error, when the library cannot be found or loaded.
int run(int argc, char** argv);

}  // namespace vorna::cli::TableLibrary
