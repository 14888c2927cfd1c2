// TableLibrary: where the table's library lies (the build folder keeps it beside the program, an install in
// its library folder), dlopen and the call.
#include "Vorna_CLI/TableLibrary.h"

#include "Vorna_CLI/Output.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vorna::cli::TableLibrary {

namespace {

constexpr const char* fileName = "librureredo-table.so";

/// The library's place: beside the running program, else the install's library folder relative to it.
std::filesystem::path location() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto folder = error ? std::filesystem::path() : program.parent_path();
    const auto beside = folder / fileName;
    if (std::filesystem::exists(beside, error)) return beside;
    return (folder / VORNA_TABLE_LIBRARY_FOLDER / fileName).lexically_normal();
}

}  // namespace

int run(int argc, char** argv) {
    const auto path = location();
    // Each table keeps its own copy of the library's code: nothing it defines may bind to this program's.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return Output::fail("cannot load the command table: " + std::string(::dlerror()));
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, entryName));
    if (!entry) return Output::fail("cannot load the command table: " + path.string() + " has no " + entryName);
    return entry(argc, argv);
}

}  // namespace vorna::cli::TableLibrary
