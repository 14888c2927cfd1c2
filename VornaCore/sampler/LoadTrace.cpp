// LoadTrace: recording levels and job starts, retention, rewinding, folding, windows, and the JSON form.
#include "VornaCore/sampler/LoadTrace.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/queue/QueueTicket.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace vorna {
namespace {

// Turns load readings, queue tickets and snapshots into three lists of runs, job starts and
// samples, and converts them to and from JSON. A snapshot first passes through the `add` that
// records levels and may then leave a sample, while tickets come in through `note`. Three steps
// maintain the lists: `rewind` when time jumps back, `compact` when a new run begins, and `trim`
// once something was recorded. They rely on runs staying in time order without overlap, which the
// order of checks in `add` keeps up. `window`, `current` and `levelSince` only read.
constexpr auto iso = Json::DateForm::iso8601;

/// Runs that touch within this many seconds count as one stretch when folding.
constexpr double touchingTolerance = 1;

/// The float as the shortest decimal that reads back as the same float ("0.1902", not "0.19020000100135803").
nlohmann::json floatJson(float value) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    double widened = value;
    // Parsing the short text as a double gives the double nearest to that decimal, so the JSON
    // writer prints the same few digits. Widening the float directly would carry its rounding
    // error into the output.
    std::from_chars(std::begin(text), written.ptr, widened);
    return widened;
}

void putFloat(nlohmann::json& json, std::string_view key, const std::optional<float>& value) {
    if (value) json[std::string(key)] = floatJson(*value);
}

/// Keeps the items from the first one dated at or after `bound`; when none is, keeps none. With the items in
/// time order this keeps exactly those at or after the bound.
template <class T, class DateOf>
void keepFrom(std::vector<T>& items, Date bound, DateOf dateOf) {
    const auto first = std::find_if(items.begin(), items.end(), [&](const T& item) { return dateOf(item) >= bound; });
    if (first != items.end() && first != items.begin()) {
        items.erase(items.begin(), first);
    } else if (!items.empty() && dateOf(items.back()) < bound) {
        // In time order, a last item before the bound means that none reaches it.
        items.clear();
    }
}

double duration(const LoadTrace::Run& run) { return run.end - run.start; }

std::optional<std::string> firstOf(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::nullopt;
    return texts.front();
}

std::optional<std::string> firstOf(const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return std::nullopt;
    return firstOf(*texts);
}

LoadTrace::Sample sampleOf(const VornaSnapshot& snapshot) {
    const SystemMetrics& metrics = snapshot.metrics;
    // A total of zero becomes a divisor of 1, so a snapshot without memory figures cannot cause a
    // division by zero.
    const double totalMemory = metrics.memory.totalBytes == 0 ? 1.0 : static_cast<double>(metrics.memory.totalBytes);
    LoadTrace::Sample sample{
        .date = metrics.timestamp,
        .cpu = static_cast<float>(metrics.cpu.usage),
        .memory = static_cast<float>(static_cast<double>(metrics.memory.usedBytes) / totalMemory),
    };
    if (const auto& report = snapshot.sensors) {
        if (report->cpuCelsius) sample.celsius = static_cast<float>(*report->cpuCelsius);
        // The report gives a percentage and the trace keeps a fraction: 45 becomes 0.45. The
        // temperature above is stored unscaled.
        if (report->gpuPercent) sample.gpu = static_cast<float>(*report->gpuPercent) / 100.0f;
    }
    if (const auto volume = metrics.bootVolume()) {
        const double total = static_cast<double>(volume->totalBytes);
        // Free space is capped at the total, so the used share cannot go negative: total 100 with
        // free 120 gives 0 used. With total 500 and free 125 the share is 375 / 500 = 0.75.
        const double used = total - static_cast<double>(std::min(volume->freeBytes, volume->totalBytes));
        sample.disk = static_cast<float>(used / (volume->totalBytes < 2 ? 1.0 : total));
    }
    return sample;
}

}  // namespace

// ---- JSON ----

nlohmann::json LoadTrace::Run::toJson() const {
    nlohmann::json json = {
        {"start", Json::encodeDate(start, iso)},
        {"end", Json::encodeDate(end, iso)},
        {"level", vorna::toJson(level)},
    };
    Json::put(json, "reason", reason);
    Json::put(json, "reasonRu", reasonRu);
    Json::put(json, "reasonHe", reasonHe);
    return json;
}

std::optional<LoadTrace::Run> LoadTrace::Run::fromJson(const nlohmann::json& json) {
    const auto start = Json::getDate(json, "start", iso);
    const auto end = Json::getDate(json, "end", iso);
    // The key is checked before `json["level"]` because indexing a const JSON object with a
    // missing key is undefined in this library.
    if (!start || !end || !json.contains("level")) return std::nullopt;
    const auto level = loadLevelFromJson(json["level"]);
    if (!level) return std::nullopt;
    Run run{.start = *start, .end = *end, .level = *level};
    // One optional that cannot be read rejects the whole run, rather than giving a run that
    // silently lost its reason.
    const bool reasonsRead = Json::readOptional(json, "reason", run.reason) &&
                             Json::readOptional(json, "reasonRu", run.reasonRu) &&
                             Json::readOptional(json, "reasonHe", run.reasonHe);
    if (!reasonsRead) return std::nullopt;
    return run;
}

nlohmann::json LoadTrace::JobStart::toJson() const {
    return {{"id", id}, {"date", Json::encodeDate(date, iso)}, {"label", label}};
}

std::optional<LoadTrace::JobStart> LoadTrace::JobStart::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    const auto date = Json::getDate(json, "date", iso);
    auto label = Json::get<std::string>(json, "label");
    if (!id || !date || !label) return std::nullopt;
    return JobStart{std::move(*id), *date, std::move(*label)};
}

nlohmann::json LoadTrace::Sample::toJson() const {
    nlohmann::json json = {
        {"date", Json::encodeDate(date, iso)},
        {"cpu", floatJson(cpu)},
        {"memory", floatJson(memory)},
    };
    putFloat(json, "celsius", celsius);
    putFloat(json, "gpu", gpu);
    putFloat(json, "disk", disk);
    return json;
}

std::optional<LoadTrace::Sample> LoadTrace::Sample::fromJson(const nlohmann::json& json) {
    const auto date = Json::getDate(json, "date", iso);
    const auto cpu = Json::get<float>(json, "cpu");
    const auto memory = Json::get<float>(json, "memory");
    if (!date || !cpu || !memory) return std::nullopt;
    Sample sample{.date = *date, .cpu = *cpu, .memory = *memory};
    const bool optionalsRead = Json::readOptional(json, "celsius", sample.celsius) &&
                               Json::readOptional(json, "gpu", sample.gpu) &&
                               Json::readOptional(json, "disk", sample.disk);
    if (!optionalsRead) return std::nullopt;
    return sample;
}

nlohmann::json LoadTrace::toJson() const {
    nlohmann::json json = {
        {"runs", nlohmann::json::array()},
        {"jobStarts", nlohmann::json::array()},
        {"samples", nlohmann::json::array()},
    };
    for (const auto& run : runs) json["runs"].push_back(run.toJson());
    for (const auto& jobStart : jobStarts) json["jobStarts"].push_back(jobStart.toJson());
    for (const auto& sample : samples) json["samples"].push_back(sample.toJson());
    return json;
}

std::optional<LoadTrace> LoadTrace::fromJson(const nlohmann::json& json) {
    // The lists are taken in their stored order, with no sorting, trimming or folding here;
    // expired records stay until a later `trim`.
    auto decodedRuns = Json::get<std::vector<Run>>(json, "runs");
    auto decodedJobStarts = Json::get<std::vector<JobStart>>(json, "jobStarts");
    auto decodedSamples = Json::get<std::vector<Sample>>(json, "samples");
    if (!decodedRuns || !decodedJobStarts || !decodedSamples) return std::nullopt;
    return LoadTrace{std::move(*decodedRuns), std::move(*decodedJobStarts), std::move(*decodedSamples)};
}

// ---- Recording ----

void LoadTrace::add(LoadLevel level, std::optional<std::string> reason, std::optional<std::string> reasonRu,
                    std::optional<std::string> reasonHe, Date at) {
    // Must come before the last run is looked at, since rewinding may remove it. With a last run
    // ending at 1000, a reading at 960 rewinds because it lies below 970, while one at 980 does
    // not.
    if (!runs.empty() && at < runs.back().end - gapAfter) rewind(at);
    if (!runs.empty()) {
        Run& last = runs.back();
        // Drops a reading that is not newer than the last run: one slightly late, one with a
        // repeated time, or one whose rewind has just cut the last run to `at`. Without this a run
        // could end before it starts or overlap its neighbour.
        if (at <= last.end) return;
        if (at - last.end <= gapAfter) {
            // The last run is extended even when the level changes, so that neighbours touch. If
            // an `ok` run covers 0 to 100 and a `busy` reading comes at 110, the first becomes 0
            // to 110 and the second starts at 110. After a longer pause the old end stays and a
            // gap remains.
            last.end = at;
            if (level == last.level) {
                if (level != LoadLevel::ok) {
                    // The newest reading replaces all three reasons, even with absent ones, so the
                    // languages always come from the same reading.
                    last.reason = std::move(reason);
                    last.reasonRu = std::move(reasonRu);
                    last.reasonHe = std::move(reasonHe);
                }
                trim(at);
                return;
            }
        }
    }
    // Reached when there is no run, the level changed, or the gap was too long. The run has zero
    // length until the next reading extends it.
    Run run{.start = at, .end = at, .level = level};
    if (level != LoadLevel::ok) {
        run.reason = std::move(reason);
        run.reasonRu = std::move(reasonRu);
        run.reasonHe = std::move(reasonHe);
    }
    runs.push_back(std::move(run));
    // Folding happens only when a run is added, because extending the last one creates nothing new
    // to merge. The new run ends at `at`, after the limit, so it is not folded itself.
    compact(at - compactAfter);
    trim(at);
}

void LoadTrace::add(const VornaSnapshot& snapshot) {
    const Assessment& assessment = snapshot.assessment;
    const Date at = snapshot.metrics.timestamp;
    // The English text comes from `reasonsEn` when that holds one, and otherwise from the first
    // entry of `reasons`.
    auto english = firstOf(assessment.reasonsEn);
    if (!english) english = firstOf(assessment.reasons);
    // The level goes first because this call may rewind the trace and drop samples dated after
    // `at`. If they stayed, the spacing check below would see a negative age and refuse new
    // samples until the clock caught up.
    add(assessment.level, std::move(english), firstOf(assessment.reasonsRu), firstOf(assessment.reasonsHe), at);
    // Only the sample is skipped here; the level is already recorded. After a sample at 100, a
    // snapshot at 120 adds none and one at 130 does.
    if (!samples.empty() && at - samples.back().date < sampleEvery) return;
    samples.push_back(sampleOf(snapshot));
    trim(at);
}

void LoadTrace::note(const std::vector<QueueTicket>& queue, Date now) {
    for (const auto& ticket : queue) {
        if (ticket.state != QueueTicket::State::running) continue;
        // The same queue may be passed again and again, so the id decides whether a ticket is new.
        // A job already noted keeps its first date and label.
        const bool noted = std::any_of(jobStarts.begin(), jobStarts.end(),
                                       [&](const JobStart& jobStart) { return jobStart.id == ticket.id; });
        if (!noted) jobStarts.push_back(JobStart{ticket.id, ticket.started.value_or(now), ticket.label});
    }
    // A ticket's own start can be earlier than job starts already listed, so appending alone would
    // not keep the order.
    std::stable_sort(jobStarts.begin(), jobStarts.end(),
                     [](const JobStart& a, const JobStart& b) { return a.date < b.date; });
    // A job that started more than `keep` ago is added above and removed again here, so it does
    // not show up even while it runs.
    trim(now);
}

// ---- Reading ----

LoadTrace LoadTrace::window(double span, Date now) const {
    const Date bound = now - span;
    LoadTrace result;
    for (const auto& run : runs) {
        // With `now` at 10000 and a span of 600 the bound is 9400. A run from 9000 to 9500 is kept
        // as 9400 to 9500, and one ending at 9399 is left out.
        if (run.end < bound) continue;
        Run& kept = result.runs.emplace_back(run);
        kept.start = std::max(kept.start, bound);
    }
    std::copy_if(jobStarts.begin(), jobStarts.end(), std::back_inserter(result.jobStarts),
                 [&](const JobStart& jobStart) { return jobStart.date >= bound; });
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(result.samples),
                 [&](const Sample& sample) { return sample.date >= bound; });
    return result;
}

std::optional<LoadTrace::Run> LoadTrace::current() const {
    if (runs.empty()) return std::nullopt;
    return runs.back();
}

std::optional<Date> LoadTrace::levelSince() const {
    if (runs.empty()) return std::nullopt;
    const LoadLevel level = runs.back().level;
    // Walks from the newest run to older ones. Neighbours can share a level when a gap split them:
    // runs at 0 to 50 and 200 to 300 of one level give 0.
    auto earliest = runs.rbegin();
    while (std::next(earliest) != runs.rend() && std::next(earliest)->level == level) ++earliest;
    return earliest->start;
}

// ---- Steps ----

void LoadTrace::trim(Date now) {
    const Date bound = now - keep;
    // Runs are judged by their end, so a long run that began before the bound stays whole, with
    // its original start.
    keepFrom(runs, bound, [](const Run& run) { return run.end; });
    std::erase_if(jobStarts, [&](const JobStart& jobStart) { return jobStart.date < bound; });
    keepFrom(samples, now - keepSamples, [](const Sample& sample) { return sample.date; });
}

void LoadTrace::rewind(Date to) {
    // A run starting exactly at `to` survives. As runs are ordered and do not overlap, only the
    // last one left can still reach past `to`, so the next line needs to shorten just that one.
    std::erase_if(runs, [&](const Run& run) { return run.start > to; });
    if (!runs.empty() && runs.back().end > to) runs.back().end = to;
    std::erase_if(jobStarts, [&](const JobStart& jobStart) { return jobStart.date > to; });
    std::erase_if(samples, [&](const Sample& sample) { return sample.date > to; });
}

void LoadTrace::compact(Date before) {
    if (runs.size() < 2) return;
    std::vector<Run> folded;
    folded.reserve(runs.size());
    // The runs are moved out one by one and the list is replaced at the end, so leaving this
    // method early after this point would lose runs.
    folded.push_back(std::move(runs.front()));
    for (auto run = std::next(runs.begin()); run != runs.end(); ++run) {
        Run& previous = folded.back();
        // The previous run may itself be a merged one, so its length grows as the loop goes on.
        // Take a low run 0 to 40 and a higher one 40 to 70, both under 60 seconds: they merge into
        // a higher run 0 to 70. A low run 70 to 90 then joins it, since its level is not higher. A
        // short higher run after a low run of 300 seconds stays separate, so a brief peak is not
        // spread over a long calm stretch.
        const bool foldable = run->end < before && run->start - previous.end <= touchingTolerance &&
                              duration(*run) < shortestRun &&
                              (duration(previous) < shortestRun || run->level <= previous.level);
        if (!foldable) {
            folded.push_back(std::move(*run));
            continue;
        }
        // At equal levels the later reasons win only if there is a `reason`, so a run without one
        // does not erase the earlier text. A lower run adds only its time.
        if (run->level > previous.level || (run->level == previous.level && run->reason)) {
            previous.level = run->level;
            previous.reason = std::move(run->reason);
            previous.reasonRu = std::move(run->reasonRu);
            previous.reasonHe = std::move(run->reasonHe);
        }
        previous.end = run->end;
    }
    runs = std::move(folded);
}

}  // namespace vorna
