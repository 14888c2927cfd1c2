// DiskReport: the fourteen places, their parallel measurement and the parse of du's answer.
#include "VornaCore/assessment/DiskReport.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>

namespace vorna::DiskReport {
namespace {

namespace fs = std::filesystem;

// Measures a fixed table of folders by running du on each and returns those that exist, largest
// first. Each table path is turned into a real path below `home`, then handed to a task on a queue
// with one thread per place. The tasks write into slots numbered like the table, so the order in
// which they finish has no effect on the report. A measurement that fails still yields an entry,
// with a longer note and no size.
struct Place {
    std::string_view path;
    std::string_view note;
};

// The row order decides ties in the report, and the number of rows sets the number of threads and
// slots. As written, "~/Library/Caches" contains the Homebrew and pip rows, so sizes may overlap
// and should not be added up.
constexpr std::array<Place, 14> places = {{
    {"~/Library/Developer/Xcode/DerivedData", "Xcode build products; rebuilt on next build"},
    {"~/Library/Developer/CoreSimulator/Devices",
     "simulator devices; `xcrun simctl delete unavailable` removes stale ones"},
    {"~/Library/Developer/CoreSimulator/Caches", "simulator caches; regenerated"},
    {"~/Library/Developer/Xcode/iOS DeviceSupport", "device symbols; re-downloaded when a device connects"},
    {"~/Library/Developer/Xcode/watchOS DeviceSupport", "device symbols; re-downloaded when a device connects"},
    {"~/Library/Developer/Xcode/Archives", "app archives; keep the ones of released builds"},
    {"~/Library/Caches", "app caches; mostly regenerated"},
    {"~/Library/Caches/Homebrew", "Homebrew downloads; `brew cleanup`"},
    {"~/Library/pnpm/store", "pnpm store; `pnpm store prune`"},
    {"~/.npm/_cacache", "npm cache; `npm cache clean --force`"},
    {"~/Library/Caches/pip", "pip cache; `pip cache purge`"},
    {"~/.cache/huggingface", "downloaded models; re-downloaded on use"},
    {"~/.ollama/models", "Ollama models; `ollama rm <model>`"},
    {"~/.Trash", "Trash; emptying it is the owner's decision"},
}};

constexpr std::string_view notMeasured = " (size not measured in time)";

/// The place's folder here: its Linux place where it has one, with a leading "~" standing for `home`.
std::string expanded(std::string_view path, const fs::path& home) {
    // The Linux place is looked up first because it may itself begin with "~". Only "~" alone or
    // "~/" is replaced; a form such as "~name/x" stays as it is.
    std::string place = Xdg::linuxPlace(path, home).value_or(std::string(path));
    if (place == "~" || place.starts_with("~/")) {
        // Trailing slashes are cut so that the joined path has no double slash: home "/home/a/"
        // and "~/.npm" give "/home/a/.npm". A home of "/" becomes empty text, which gives "/.npm".
        std::string homeText = home.string();
        while (homeText.size() > 1 && homeText.back() == '/') homeText.pop_back();
        place.replace(0, 1, homeText == "/" ? "" : homeText);
    }
    return place;
}

/// The first tab-separated piece of du's answer as kilobytes: a decimal number with nothing else in it.
std::optional<std::int64_t> parseKilobytes(std::string_view output) {
    std::size_t start = 0;
    while (start < output.size() && output[start] == '\t') ++start;
    // For "1234\t/some/dir" this piece is "1234". Without a tab the whole rest is taken, and a
    // trailing line break then makes the parse below fail.
    const std::string_view first = output.substr(start, output.find('\t', start) - start);
    // `from_chars` would accept a minus sign for a signed type, so signs are refused beforehand.
    if (first.empty() || first.front() == '-' || first.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), value);
    // The number must fill the whole piece: "12K" stops early and is refused, as is a value too
    // large for 64 bits.
    if (error != std::errc() || end != first.data() + first.size()) return std::nullopt;
    return value;
}

}  // namespace

nlohmann::json Entry::toJson() const {
    nlohmann::json value = {{"path", path}, {"note", note}};
    if (bytes) value["bytes"] = *bytes;
    return value;
}

std::optional<Entry> Entry::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto path = value.find("path");
    const auto note = value.find("note");
    if (path == value.end() || !path->is_string() || note == value.end() || !note->is_string()) return std::nullopt;
    Entry entry{path->get<std::string>(), std::nullopt, note->get<std::string>()};
    // A null "bytes" reads like a missing one, but a value of the wrong type rejects the whole
    // entry.
    if (const auto bytes = value.find("bytes"); bytes != value.end() && !bytes->is_null()) {
        entry.bytes = Json::as<std::int64_t>(*bytes);
        if (!entry.bytes) return std::nullopt;
    }
    return entry;
}

std::optional<std::int64_t> duKilobytes(const std::string& path, double timeout, const std::string& du) {
    const double limit = std::isnan(timeout) ? 0.0 : std::max(0.0, timeout);
    // "--": a folder whose name begins with "-" is not read as an option of du.
    const auto outcome = ChildProcess::run({du, {"-sk", "--", path}},
                                           {.timeout = limit, .standardError = ChildProcess::ErrorStream::discarded});
    if (!outcome.started || outcome.deadlineHit) return std::nullopt;
    return parseKilobytes(outcome.standardOutput);
}

std::vector<Entry> measure(double timeout, const fs::path& home) {
    // Each task fills only the slot of its own index; the lock guards the shared vector. A slot
    // that stays empty marks a place that does not exist.
    struct Slots {
        std::mutex lock;
        std::vector<std::optional<Entry>> entries = std::vector<std::optional<Entry>>(places.size());
    };
    const auto slots = std::make_shared<Slots>();
    // Looked up once for all places. The tasks hold it by reference, so it has to be declared
    // outside the block whose end destroys the queue.
    const std::string du = ToolPaths::du();
    // A queue of one thread per place: each measurement mostly waits on its child, so they all run at once
    // and the report takes about as long as its slowest place. Destroying the queue waits for every task,
    // each bounded by its timeout and the child's grace.
    {
        Executor::ConcurrentQueue queue("vorna.disk-report", {.workers = places.size(), .maxWorkers = places.size()});
        Executor::Group group;
        for (std::size_t index = 0; index < places.size(); ++index) {
            std::string path = expanded(places[index].path, home);
            std::error_code error;
            // `symlink_status` looks at the link itself, so a link whose target is gone still
            // counts as existing. The error code keeps a failed lookup from throwing.
            if (!fs::exists(fs::symlink_status(path, error))) continue;
            group.submit(queue, [slots, index, timeout, &du, path = std::move(path)] {
                const auto kilobytes = duKilobytes(path, timeout, du);
                Entry entry{path, std::nullopt, std::string(places[index].note)};
                // Larger values would overflow when multiplied by 1024, so they are treated like a
                // failed measurement. A reading of 2048 becomes 2097152 bytes.
                if (kilobytes && *kilobytes <= std::numeric_limits<std::int64_t>::max() / 1024) {
                    entry.bytes = *kilobytes * 1024;
                } else {
                    entry.note += notMeasured;
                }
                // Taken only after du has ended; holding it during the measurement would make the
                // places run one after another.
                const std::lock_guard hold(slots->lock);
                slots->entries[index] = std::move(entry);
            });
        }
        (void)group.wait(std::chrono::steady_clock::time_point::max());
    }
    std::vector<Entry> report;
    // Collecting by index restores the table order, which the stable sort below then keeps for
    // entries of equal size.
    for (auto& entry : slots->entries) {
        if (entry) report.push_back(std::move(*entry));
    }
    std::stable_sort(report.begin(), report.end(),
                     [](const Entry& a, const Entry& b) { return a.bytes.value_or(0) > b.bytes.value_or(0); });
    return report;
}

}  // namespace vorna::DiskReport
