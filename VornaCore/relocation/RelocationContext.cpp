// Relocation::Context: the live machine's parts, read once per process.
#include "VornaCore/relocation/RelocationContext.h"

#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/disk/DiskVolumes.h"
#include "VornaCore/store/ToolPaths.h"
#include "VornaCore/store/VornaStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace vorna::Relocation {

namespace {

/// The value of KEY=VALUE in an environment-style file, its shell quoting undone ('…' literal, "…" and bare
/// text with backslash escapes).
std::optional<std::string> machineInfoValue(std::string_view text, std::string_view key) {
    // The first line that matches decides, even when its value is empty; later lines with the same
    // key are not looked at.
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // The key must start the line and be followed directly by "=", so PRETTY_HOSTNAME2=x is
        // passed over. The size test comes before line[key.size()], which would otherwise read
        // past a line that is only the key.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view raw = line.substr(key.size() + 1);
        std::string value;
        char quote = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char ch = raw[i];
            if (quote == '\'') {
                if (ch == '\'') quote = 0;
                else value += ch;
            } else if (ch == '\\' && i + 1 < raw.size()) {
                // The character after the backslash is taken as it stands, so \n gives a plain n.
                // A backslash that ends the line has nothing to escape and is kept by the last
                // branch.
                value += raw[++i];
            } else if ((ch == '"' && quote == '"') || (!quote && (ch == '"' || ch == '\''))) {
                // Only the quote that opened a section closes it: "Ann's PC" yields Ann's PC, its
                // apostrophe going through the last branch.
                quote = quote ? 0 : ch;
            } else {
                value += ch;
            }
        }
        return value;
    }
    return std::nullopt;
}

// Tries the pretty name first, then the host name, and passes each through safeMachineName, which
// also supplies the fallback when both are missing.
std::string liveMachineName() {
    if (const auto text = Files::read("/etc/machine-info", 65536)) {
        if (auto pretty = machineInfoValue(*text, "PRETTY_HOSTNAME"); pretty && !pretty->empty()) {
            return safeMachineName(std::move(*pretty));
        }
    }
    // The zeroed buffer and the size less one keep a NUL at the end even when the name is cut
    // short.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) return safeMachineName(host);
    return safeMachineName("");
}

}  // namespace

std::string safeMachineName(std::string name) {
    for (char& ch : name) {
        if (ch == '/' || ch == '\0') ch = '-';
    }
    return name.empty() ? "machine" : name;
}

// The function given in the context wins over the system call. errno is read straight after the
// failure, before another call can change it.
int Context::link(const std::string& target, const std::string& at) const {
    if (makeLink) return makeLink(target, at);
    return ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : errno;
}

int Context::renameNoReplace(const std::string& from, const std::string& to) const {
    if (rename) return rename(from, to);
    return Files::renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

const Context& Context::live() {
    // Built on the first call, so a later change to the environment or the machine name goes
    // unnoticed by this process.
    static const Context context = [] {
        Context made;
        made.home = Xdg::home().string();
        made.store = VornaStore::directory();
        made.recordsFile = made.store / "relocations.json";
        if (const char* file = std::getenv("VELMO_RELOCATIONS_FILE")) {
            made.recordsFile = file;
            made.logActions = false;
            made.restoreSpaceTest = false;
        }
        // Being set is what counts, whatever the value.
        made.allowImages = std::getenv("VELMO_MOVE_ALLOW_IMAGES") != nullptr;
        made.du = [](const std::string& path, double timeout) { return DiskReport::duKilobytes(path, timeout); };
        made.cpTool = ToolPaths::cp();
        // util-linux is part of every Debian system; should setpriv be missing all the same, cp runs without it.
        if (::access(made.deathSignalTool.c_str(), X_OK) != 0) made.deathSignalTool.clear();
        // Kept as a function, so the volumes are listed anew at each call, unlike the fields
        // filled once here.
        made.volumes = [] { return DiskUsage::volumes(); };
        made.machineName = liveMachineName();
        made.uid = static_cast<std::uint32_t>(::getuid());
        return made;
    }();
    return context;
}

}  // namespace vorna::Relocation
