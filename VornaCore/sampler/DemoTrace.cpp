// DemoTrace: the fixed two-hour example trace that ramps up to a given load level in its last ten minutes.
#include "VornaCore/sampler/LoadTrace.h"

#include <algorithm>
#include <cmath>

namespace vorna {

LoadTrace LoadTrace::demo(Date now, LoadLevel level) {
    const bool settles = level == LoadLevel::ok;
    const LoadLevel peak = settles ? LoadLevel::busy : level;

    LoadTrace trace;
    trace.runs = {
        Run{.start = now - 7200, .end = now - 2820, .level = LoadLevel::ok},
        Run{.start = now - 2220, .end = now - 480, .level = LoadLevel::ok},
        Run{.start = now - 480,
            .end = settles ? now - 120 : now,
            .level = peak,
            .reason = "CPU 84%",
            .reasonRu = "процессор 84%",
            .reasonHe = "מעבד 84%"},
    };
    if (settles) trace.runs.push_back(Run{.start = now - 120, .end = now, .level = LoadLevel::ok});

    trace.jobStarts = {
        JobStart{"1", now - 3300, "xcodebuild"},
        JobStart{"2", now - 540, "xcodebuild test"},
        JobStart{"3", now - 180, "swift test"},
    };

    // Half-minute steps over two hours, each computed afresh so that 0 is reached exactly; the hole matches
    // the ten minutes between the first two runs.
    for (int step = 0; step <= 240; ++step) {
        const double minute = -120 + 0.5 * step;
        if (minute > -47 && minute < -37) continue;
        const double rise = std::max(0.0, (minute + 10) / 10);
        const double wobble = 0.04 * std::sin(minute / 3);
        trace.samples.push_back(Sample{
            .date = now + 60 * minute,
            .cpu = static_cast<float>(0.22 + wobble + 0.62 * rise),
            .memory = static_cast<float>(0.52 + 0.15 * rise + 0.5 * wobble),
            .celsius = static_cast<float>(48 + 30 * rise),
            .gpu = static_cast<float>(0.05 + 0.25 * rise),
            .disk = static_cast<float>(0.16),
        });
    }
    return trace;
}

}  // namespace vorna
