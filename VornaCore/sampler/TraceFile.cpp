// TraceFile: saving and loading "trace.json" with the store's JSON writer and reader.
#include "VornaCore/sampler/TraceFile.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace vorna::VornaStore {

namespace fs = std::filesystem;

void saveTrace(const LoadTrace& trace, const fs::path& store) {
    // The old file stays when this fails; the host saves again with its next update.
    (void)writeJSON(trace.toJson(), store / traceFile);
}

LoadTrace loadTrace(Date now, const fs::path& store) {
    const fs::path file = store / traceFile;
    LoadTrace trace;
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size <= largestTraceBytes) {
        if (const auto json = readJSON(file)) {
            if (auto decoded = LoadTrace::fromJson(*json)) trace = std::move(*decoded);
        }
    }
    trace.trim(now);
    return trace;
}

}  // namespace vorna::VornaStore
