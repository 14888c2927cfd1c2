// AdvisorReasons: the thresholds of the load checks and their English, Russian and Hebrew wordings.
#include "VornaCore/assessment/AdvisorReasons.h"

#include "VornaCore/base/FigureText.h"

namespace vorna::AdvisorReasons {

namespace {

using FigureText::cut;
using FigureText::oneDecimal;
using FigureText::percent;

// Used for figures shown without decimals; `cut` makes the value an integer first, so `to_string`
// adds no decimal places.
std::string whole(double value) { return std::to_string(cut(value)); }

}  // namespace

std::optional<Reason> processor(double usage, double loadAverage1m, std::int64_t cores) {
    const std::string used = percent(usage);
    // Critical needs both signs. On 8 cores, 97% use with a load of 20 is critical, since 20 is
    // above 16; the same use with a load of 10 falls through and is only overloaded.
    if (usage > 0.95 && loadAverage1m > 2.0 * static_cast<double>(cores)) {
        return Reason{LoadLevel::critical,
                      "CPU saturated: " + used + " used, load " + oneDecimal(loadAverage1m) + " on " +
                          std::to_string(cores) + " cores",
                      "процессор забит: " + used, "המעבד עמוס לגמרי: " + used, "CPU full: " + used};
    }
    // Written as a negated comparison so that a NaN also returns here: every comparison with NaN
    // is false, and `usage <= 0.6` would let it through to a busy reason.
    if (!(usage > 0.6)) return std::nullopt;
    return Reason{usage > 0.85 ? LoadLevel::overloaded : LoadLevel::busy, "CPU " + used + " used",
                  "процессор " + used, "מעבד " + used, "CPU " + used};
}

// The pressure text takes precedence, so "warning" gives overloaded even at a low used fraction.
// The fraction is looked at only for other texts, and alone it never gives more than busy.
std::optional<Reason> memory(std::string_view pressure, double usedFraction, double availableBytes) {
    if (pressure == "critical") {
        return Reason{LoadLevel::critical, "memory pressure critical", "критическая нехватка памяти",
                      "מחסור קריטי בזיכרון", "memory very short"};
    }
    if (pressure == "warning") {
        return Reason{LoadLevel::overloaded, "memory pressure warning", "не хватает памяти", "חסר זיכרון",
                      "memory short"};
    }
    // Negated for the same reason as in `processor`: a NaN fraction gives no reason.
    if (!(usedFraction > 0.85)) return std::nullopt;
    const std::string used = percent(usedFraction);
    return Reason{LoadLevel::busy,
                  "memory " + used + " used, " + oneDecimal(availableBytes / 1073741824.0) + " GB available",
                  "память занята на " + used, "הזיכרון תפוס ב-" + used, "memory " + used + " used"};
}

// Both limits are exclusive: 501 pages a second is overloaded, exactly 500 is still busy, and
// exactly 50 gives no reason.
std::optional<Reason> swapping(double swapOutsPerSecond) {
    const std::string pages = whole(swapOutsPerSecond);
    if (swapOutsPerSecond > 500) {
        return Reason{LoadLevel::overloaded, "swapping heavily (" + pages + " pages/s)", "активная запись в своп",
                      "כתיבה רבה להחלפה", "memory written to disk a lot"};
    }
    if (swapOutsPerSecond > 50) {
        return Reason{LoadLevel::busy, "swapping (" + pages + " pages/s)", "запись в своп", "כתיבה להחלפה",
                      "memory written to disk"};
    }
    return std::nullopt;
}

// The texts are compared exactly, and the three known ones map to critical, overloaded and busy in
// turn.
std::optional<Reason> heat(std::string_view thermalState) {
    if (thermalState == "critical") {
        return Reason{LoadLevel::critical, "thermal state critical, CPU is throttled",
                      "перегрев, частота сильно снижена", "התחממות יתר, התדר הורד מאוד",
                      "overheating, CPU slowed a lot"};
    }
    if (thermalState == "serious") {
        return Reason{LoadLevel::overloaded, "thermal state serious, CPU is throttled", "горячий, частота снижена",
                      "חם, התדר הורד", "hot, CPU slowed"};
    }
    if (thermalState == "fair") {
        return Reason{LoadLevel::busy, "thermal state fair", "тёплый", "חמים", "warm"};
    }
    return std::nullopt;
}

std::optional<Reason> waiting(double loadAverage1m, double usage, std::int64_t cores) {
    // The limit of 0.95 is the one above which `processor` can report saturation, so a machine
    // never gets both that critical reason and this one. On 8 cores a load of 40 at 50% use gives
    // this reason; a load of 32 does not, as it must be above 32. A NaN in either figure gives
    // none.
    if (!(loadAverage1m > 4.0 * static_cast<double>(cores) && usage <= 0.95)) return std::nullopt;
    const std::string load = whole(loadAverage1m);
    const std::string n = std::to_string(cores);
    return Reason{LoadLevel::busy,
                  "load average " + load + " on " + n + " cores: many processes waiting (often hung I/O)",
                  "очередь " + load + " процессов на " + n + " ядер", "תור של " + load + " תהליכים על " + n + " ליבות",
                  load + " processes waiting for " + n + " cores"};
}

// The simulator flag changes only the wording, neither the limit of three nor the level. With two
// hung processes there is no reason even when both are the simulator's.
std::optional<Reason> hung(std::size_t count, bool simulator) {
    if (count < 3) return std::nullopt;
    const std::string h = std::to_string(count);
    const std::string suffix = simulator ? " (iOS Simulator)" : "";
    return Reason{LoadLevel::overloaded, h + " processes hung in the kernel" + suffix,
                  h + " процессов зависли" + suffix, h + " תהליכים תקועים" + suffix, h + " processes hung" + suffix};
}

// The limits are tested from the smallest up, so the first match is the most severe one: 4.9 is
// critical, 5 is overloaded, 15 is busy and 30 gives no reason. A NaN passes all three comparisons
// as false and gives none either.
std::optional<Reason> bootDisk(double freeGiB) {
    const std::string exact = oneDecimal(freeGiB);
    // Only the full English sentences show a decimal; the short phrase and the translations use
    // the whole number.
    const std::string gb = whole(freeGiB);
    if (freeGiB < 5) {
        return Reason{LoadLevel::critical, "boot disk almost full: " + exact + " GB free",
                      "диск почти заполнен: " + gb + " ГБ", "הדיסק כמעט מלא: " + gb + " ג״ב",
                      "disk almost full: " + gb + " GB"};
    }
    if (freeGiB < 15) {
        return Reason{LoadLevel::overloaded, "boot disk low: " + exact + " GB free",
                      "мало места на диске: " + gb + " ГБ", "מעט מקום בדיסק: " + gb + " ג״ב",
                      "little disk space: " + gb + " GB"};
    }
    if (freeGiB < 30) {
        return Reason{LoadLevel::busy, "boot disk " + exact + " GB free", "на диске " + gb + " ГБ",
                      "בדיסק נותרו " + gb + " ג״ב", gb + " GB free on disk"};
    }
    return std::nullopt;
}

// Case matters in both tests. `assess` applies this to each hung name, and one match is enough to
// mark the hang as the simulator's.
bool isSimulatorProcess(std::string_view name) { return name.ends_with("_sim") || name == "simdiskimaged"; }

}  // namespace vorna::AdvisorReasons
