// Health: the checks of the score in their fixed order, their reasons in three languages, and the JSON form.
#include "VornaCore/assessment/Health.h"

#include "VornaCore/assessment/LongCPUWatch.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/sampling/SystemMetrics.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vorna {

namespace {

// Scores the machine from 100 downwards. `assess` passes one `Checks` collector through a fixed
// series of checks, each of which may add deductions with points and a reason in three languages;
// the collector then sums the points, sorts the deductions and builds the result. The checks are
// independent of one another, so their points add up. Their order matters only for deductions of
// equal points, which keep it in the final list. The JSON functions store the finished score and
// do not work it out again.
constexpr double bytesPerGB = 1073741824.0;
constexpr double twoWeeksSeconds = 1209600;
constexpr double secondsPerDay = 86400;

/// A count derived from a measurement, cut toward zero as such counts are shown.
std::string truncatedText(double value) { return std::to_string(FigureText::cut(value)); }

// Collects deductions in the order they are found; nothing is summed or sorted until `result`.
class Checks {
public:
    void add(int points, std::string reason, std::string reasonRu, std::string reasonHe) {
        deductions_.push_back(Health::Deduction{
            .points = points,
            .reason = std::move(reason),
            .reasonRu = std::move(reasonRu),
            .reasonHe = std::move(reasonHe),
        });
    }

    // Callable only on an expiring object, since it moves the list out and leaves the collector
    // spent.
    Health result() && {
        int taken = 0;
        for (const auto& deduction : deductions_) taken += deduction.points;
        // Stable: equal points keep the order of the checks.
        std::stable_sort(deductions_.begin(), deductions_.end(),
                         [](const Health::Deduction& a, const Health::Deduction& b) { return a.points > b.points; });
        // Deductions can exceed 100 together: 30 for memory, 10 for swap, 30 for disk, 25 for heat
        // and 10 for load make 105, and the score stops at 0. The list still shows the full
        // points.
        return Health{.score = std::max(100 - taken, 0), .deductions = std::move(deductions_)};
    }

private:
    std::vector<Health::Deduction> deductions_;
};

void checkProcessor(const SystemMetrics::CPU& cpu, Checks& checks) {
    if (cpu.usage > 0.6) {
        // The 40 % above the threshold map onto 20 points; just above it rounds to nothing.
        const int points = static_cast<int>(FigureText::nearest((cpu.usage - 0.6) / 0.4 * 20));
        if (points >= 1) {
            const std::string share = FigureText::percent(cpu.usage);
            checks.add(points, "CPU " + share, "процессор " + share, "מעבד " + share);
        }
    }
    // A reported core count of 0 is taken as 1, since otherwise almost any load would pass the
    // test below.
    const double cores = static_cast<double>(std::max<std::int64_t>(cpu.logicalCores, 1));
    // Judged apart from usage, so both can cost points. With 8 cores the load must exceed 32; a
    // load of 40.7 is shown as 40.
    if (cpu.loadAverage1m > 4 * cores) {
        const std::string waiting = truncatedText(cpu.loadAverage1m);
        checks.add(10, waiting + " processes waiting", "очередь " + waiting + " процессов",
                   "תור של " + waiting + " תהליכים");
    }
}

void checkMemory(const SystemMetrics::Memory& memory, Checks& checks) {
    // The lower bound of 1 on the total avoids a division by zero when no memory size is known.
    const double used = static_cast<double>(memory.usedBytes) /
                        static_cast<double>(std::max<std::uint64_t>(memory.totalBytes, 1));
    // Only one branch applies, and the reported pressure outranks the used share: 90 % used under
    // "warning" costs 15 points, not 20.
    if (memory.pressure == "critical") {
        checks.add(30, "memory very short", "критическая нехватка памяти", "מחסור קריטי בזיכרון");
    } else if (memory.pressure == "warning") {
        checks.add(15, "memory short", "не хватает памяти", "חסר זיכרון");
    } else if (used > 0.85) {
        const std::string share = FigureText::percent(used);
        checks.add(5, "memory " + share + " used", "память занята на " + share, "הזיכרון תפוס ב-" + share);
    }

    // A separate chain, so its points come on top of those above: "critical" with 600 swap-outs
    // per second costs 40. Both limits are exclusive, so exactly 500 costs 5 and exactly 50 costs
    // nothing.
    if (memory.swapOutsPerSecond > 500) {
        checks.add(10, "memory written to disk a lot", "активная запись в своп", "כתיבה רבה להחלפה");
    } else if (memory.swapOutsPerSecond > 50) {
        checks.add(5, "memory written to disk", "запись в своп", "כתיבה להחלפה");
    }
}

void checkDisk(const SystemMetrics& metrics, Checks& checks) {
    // No volume at all counts as a full disk.
    const auto boot = metrics.bootVolume();
    const double freeGB = boot ? static_cast<double>(boot->freeBytes) / bytesPerGB : 0.0;
    // The tightest limit has to be tested first, because 3 GB would also pass the later tests. The
    // limits are exclusive: exactly 5 GB costs 20 points and exactly 30 GB costs none.
    if (freeGB < 5) {
        checks.add(30, "disk almost full", "диск почти заполнен", "הדיסק כמעט מלא");
    } else if (freeGB < 15) {
        checks.add(20, "disk low", "мало места на диске", "מעט מקום בדיסק");
    } else if (freeGB < 30) {
        const std::string gb = truncatedText(freeGB);
        checks.add(10, "disk " + gb + " GB free", "на диске " + gb + " ГБ", "בדיסק נותרו " + gb + " ג״ב");
    }
}

void checkHeat(const std::string& thermalState, Checks& checks) {
    // The states are matched as exact texts; any other text, an empty one included, costs nothing.
    if (thermalState == "critical") {
        checks.add(25, "overheating", "перегрев", "התחממות יתר");
    } else if (thermalState == "serious") {
        checks.add(15, "hot, throttled", "горячий, частота снижена", "חם, התדר הורד");
    } else if (thermalState == "fair") {
        checks.add(5, "warm", "тёплый", "חמים");
    }
}

void checkProcesses(int hung, std::size_t longRunning, const std::optional<ZombieReport>& zombies,
                    Checks& checks) {
    if (hung > 0) {
        const std::string count = std::to_string(hung);
        // Five points per process up to three: 2 cost 10 and 7 cost 15, while the text still says
        // 7. Capping before multiplying also keeps a huge count from overflowing.
        checks.add(std::min(hung, 3) * 5, count + " hung processes", "зависших процессов: " + count,
                   "תהליכים תקועים: " + count);
    }
    if (longRunning > 0) {
        const std::string count = std::to_string(longRunning);
        // The cap is applied before the cast, so a large count is never narrowed to `int`.
        checks.add(static_cast<int>(std::min<std::size_t>(longRunning, 2)) * 5, "processes busy for minutes: " + count,
                   "долго грузят процессор: " + count, "מעמיסים על המעבד זמן רב: " + count);
    }
    // A flat 5 points from 20 zombies on, however many there are. Without a report nothing is
    // deducted.
    if (zombies && zombies->count >= 20) {
        const std::string count = std::to_string(zombies->count);
        checks.add(5, count + " zombie processes", "процессов-зомби: " + count, "תהליכי זומבי: " + count);
    }
}

void checkSensors(const SensorReport& sensors, Checks& checks) {
    // Both the battery and its health figure may be absent, and each is tested before it is read.
    // A health of exactly 80 costs nothing.
    if (sensors.battery && sensors.battery->healthPercent && *sensors.battery->healthPercent < 80) {
        const std::string health = std::to_string(*sensors.battery->healthPercent) + "%";
        checks.add(5, "battery health " + health, "батарея изношена: " + health, "הסוללה שחוקה: " + health);
    }
    // The uptime must exceed two weeks; the days are then cut, so 15.9 days read as 15.
    if (sensors.uptimeSeconds > twoWeeksSeconds) {
        const std::string days = truncatedText(sensors.uptimeSeconds / secondsPerDay);
        checks.add(3, "up " + days + " days, a restart helps", "без перезагрузки " + days + " дн.",
                   "ללא הפעלה מחדש " + days + " ימים");
    }
}

}  // namespace

Health Health::assess(const SystemMetrics& metrics, int hung, const std::optional<SensorReport>& sensors,
                      const std::optional<ZombieReport>& zombies, const std::vector<LongCPUProcess>& longCPU) {
    // The calls below fix the order of equal deductions: a hung process and "warm" both cost 5,
    // and "warm" is listed first because heat is checked earlier.
    Checks checks;
    checkProcessor(metrics.cpu, checks);
    checkMemory(metrics.memory, checks);
    checkDisk(metrics, checks);
    checkHeat(metrics.thermalState, checks);
    checkProcesses(hung, longCPU.size(), zombies, checks);
    // Missing sensor data costs nothing, unlike a missing volume, which is scored as a full disk.
    if (sensors) checkSensors(*sensors, checks);
    return std::move(checks).result();
}

nlohmann::json Health::Deduction::toJson() const {
    nlohmann::json json = {{"points", points}, {"reason", reason}, {"reasonRu", reasonRu}};
    Json::put(json, "reasonHe", reasonHe);
    return json;
}

std::optional<Health::Deduction> Health::Deduction::fromJson(const nlohmann::json& json) {
    const auto points = Json::get<int>(json, "points");
    auto reason = Json::get<std::string>(json, "reason");
    auto reasonRu = Json::get<std::string>(json, "reasonRu");
    if (!points || !reason || !reasonRu) return std::nullopt;
    Deduction deduction{.points = *points, .reason = std::move(*reason), .reasonRu = std::move(*reasonRu)};
    // The Hebrew text may be missing, but one of the wrong type rejects the deduction.
    if (!Json::readOptional(json, "reasonHe", deduction.reasonHe)) return std::nullopt;
    return deduction;
}

nlohmann::json Health::toJson() const {
    // Started as an explicit array so that a machine without deductions is written as an empty
    // list; a default JSON value would be null.
    nlohmann::json list = nlohmann::json::array();
    for (const Deduction& deduction : deductions) list.push_back(deduction.toJson());
    return {{"score", score}, {"deductions", std::move(list)}};
}

std::optional<Health> Health::fromJson(const nlohmann::json& json) {
    const auto score = Json::get<int>(json, "score");
    auto deductions = Json::get<std::vector<Deduction>>(json, "deductions");
    if (!score || !deductions) return std::nullopt;
    // The stored score is taken over as it is, without comparing it with the deductions or
    // limiting it to 0 to 100.
    return Health{.score = *score, .deductions = std::move(*deductions)};
}

}  // namespace vorna
