// TableLibrary: where the table's library lies (the build folder keeps it beside the program, an install in
// its library folder), dlopen and the call.
#include "Vorna_CLI/TableLibrary.h"

#include "Vorna_CLI/Output.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vorna::cli::TableLibrary {

namespace {

constexpr const char* fileName = "librureredo-table.so";

/// The library's place: beside the running program, else the install's library folder relative to it; nothing
/// when the program's own path cannot be read (a library is never looked for in the current folder).
std::optional<std::filesystem::path> location() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) return std::nullopt;
    const auto beside = program.parent_path() / fileName;
    if (std::filesystem::exists(beside, error)) return beside;
    return (program.parent_path() / VORNA_TABLE_LIBRARY_FOLDER / fileName).lexically_normal();
}

}  // namespace

int run(int argc, char** argv) {
    const auto path = location();
    if (!path) return Output::fail("cannot load the command table: the program's own path cannot be read");
    // Local: the table's copy of the library binds to itself, never to this program's few functions.
    void* library = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return Output::fail("cannot load the command table: " + std::string(::dlerror()));
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, entryName));
    if (!entry) return Output::fail("cannot load the command table: " + path->string() + " has no " + entryName);
    return entry(argc, argv);
}

}  // namespace vorna::cli::TableLibrary
