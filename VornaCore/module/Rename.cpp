// Rename: the qualification rules, the rename script and its detached start.
#include "VornaCore/module/Rename.h"

#include "VornaCore/module/SelfUpdate.h"

#include <algorithm>
#include <system_error>

namespace vorna::Rename {
namespace {

namespace fs = std::filesystem;

std::string launchLine() { return ModuleScript::launchLine("\"$app/$5\""); }

}  // namespace

std::string newAppFile() { return SelfUpdate::Product::vorna().name + ".app"; }

std::optional<fs::path> destination(std::string_view bundle, const std::vector<fs::path>& roots,
                                    const ModuleScript::WritableCheck& isWritable) {
    const auto slash = bundle.rfind('/');
    if (slash == std::string_view::npos || bundle.substr(slash + 1) != oldAppFile) return std::nullopt;
    const std::string folder(slash == 0 ? bundle.substr(0, 1) : bundle.substr(0, slash));
    const bool listed =
        std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return root.native() == folder; });
    if (!listed || !isWritable(folder)) return std::nullopt;
    std::string target = folder.ends_with('/') ? folder : folder + '/';
    target += newAppFile();
    // Anything at the new path counts, a dangling link too; a path that cannot be examined counts as taken.
    std::error_code error;
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found) return std::nullopt;
    return target;
}

std::string script(bool relaunch) {
    // `mv -T` keeps an entry that appears at the new path after the test from taking the bundle in as a
    // subfolder.
    const std::string text =
        "i=0; while kill -0 \"$3\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
        "app=\"$1\"\n"
        "if [ ! -e \"$2\" ] && mv -T \"$1\" \"$2\"; then\n"
        "  app=\"$2\"\n"
        "  if [ \"$(readlink \"$4\")\" = \"$1/Contents/MacOS/rureredo\" ]; then "
        "ln -sfn \"$2/Contents/MacOS/rureredo\" \"$4\"; fi\n"
        "fi\n" +
        launchLine();
    return relaunch ? text : ModuleScript::withoutLine(text, launchLine());
}

ChildProcess::Command command(const fs::path& from, const fs::path& to, pid_t pid, const fs::path& link,
                              bool relaunch, const fs::path& executable) {
    return ModuleScript::command(script(relaunch), "rename",
                                 {from.string(), to.string(), std::to_string(pid), link.string(), executable.string()});
}

Status move(const fs::path& from, const fs::path& to, pid_t pid, const fs::path& link, bool relaunch,
            const fs::path& executable) {
    return ChildProcess::startDetached(command(from, to, pid, link, relaunch, executable));
}

}  // namespace vorna::Rename
