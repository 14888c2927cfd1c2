// RelocationFixtures: a temporary home and store, and a context whose du is a table of sizes.
#pragma once

#include "VornaCore/relocation/Relocation.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

namespace vorna::test {

struct RelocationBed {
    TempFolder root;
    std::string home = (root / "home").string();
    /// Kilobytes du gives per path; a path missing here gives nothing, one in `slow` sleeps first.
    std::map<std::string, std::int64_t> kilobytes;
    std::map<std::string, double> slow;
    int duCalls = 0;
    Relocation::Context context;

    RelocationBed() {
        std::filesystem::create_directories(home);
        context.home = home;
        context.store = root / "store";
        context.recordsFile = context.store / "relocations.json";
        context.uid = static_cast<std::uint32_t>(::getuid());
        context.machineName = "testbox";
        context.clock = [] { return Date::fromSince1970(1700000000); };
        context.volumes = [] {
            return std::vector<DiskUsage::Volume>{{"/", "Root", INT64_MAX / 2, INT64_MAX / 2, 0, true, true, "ext4"}};
        };
        context.du = [this](const std::string& path, double timeout) -> std::optional<std::int64_t> {
            ++duCalls;
            if (const auto sleeper = slow.find(path); sleeper != slow.end()) {
                if (sleeper->second >= timeout) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::duration<double>(sleeper->second));
            }
            const auto found = kilobytes.find(path);
            if (found == kilobytes.end()) return std::nullopt;
            return found->second;
        };
    }

    std::string folder(const std::string& relative) const {
        const std::string path = home + "/" + relative;
        std::filesystem::create_directories(path);
        return path;
    }

    Relocation::Record record(const std::string& relative, bool fallback = false) const {
        return {"id-" + relative, relative,      home + "/" + relative, (root / "disk" / relative).string(),
                "Disk",           1024,          Date::fromSince1970(1700000000), true, fallback};
    }
};

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vorna::test
