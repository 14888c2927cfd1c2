// Fuzz target: what `ps` and `du` print, read as the engine reads it: a job's command names and command lines
// for its simulator use, and a folder's size in kilobytes, as the disk report and the clean-up read it. A
// stand-in tool prints the input, so the bytes come through the child-process runner the way the real tools'
// output does.
#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupSizes.h"
#include "VornaCore/queue/JobProbe.h"
#include "fuzz/support/Scratch.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

/// A program that prints the input whatever it is asked, standing for both tools.
struct StandIn {
    fs::path output = fuzz::scratch() / "tool-output";
    fs::path tool = fuzz::scratch() / "tool";

    StandIn() {
        fuzz::put(output, "");
        fuzz::put(tool, "#!/bin/sh\nexec cat '" + output.string() + "'\n");
        ::chmod(tool.c_str(), 0755);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StandIn standIn;
    fuzz::put(standIn.output, std::string_view(reinterpret_cast<const char*>(data), size));

    JobQueue::ProcessAccess access;
    access.root = fuzz::scratch().string();
    access.psProgram = standIn.tool.string();
    const auto names = [] {
        return std::map<std::string, std::string>{{"8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B", "iPhone 15"},
                                                  {"0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F", "iPad Air"}};
    };
    JobProbe::simulatorUse({4242, 4243}, names, access);
    DiskReport::duKilobytes(fuzz::scratch().string(), 5.0, standIn.tool.string());
    auto context = Cleanup::Context::forHome(fuzz::scratch().string());
    context.tools.du = standIn.tool.string();
    std::vector<Cleanup::Item> items(1);
    items[0].paths = {fuzz::scratch().string()};
    Cleanup::measureSizes(items, 5.0, context);
    return 0;
}
