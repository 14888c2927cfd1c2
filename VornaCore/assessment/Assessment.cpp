// Assessment: free slots and the record's JSON form.
#include "VornaCore/assessment/Assessment.h"

#include "VornaCore/base/Json.h"

#include <limits>

namespace vorna {

namespace {

// Works out how many more jobs may start and converts the assessment to and from JSON. Writing and
// reading share one set of keys: nine that have to be present and five optional ones, so a field
// added on one side needs its match on the other. Reading checks presence and type but not ranges
// or the relations between fields.
nlohmann::json array(const std::vector<std::string>& texts) { return nlohmann::json(texts); }

}  // namespace

std::int64_t Assessment::freeSlots(std::int64_t runningHere) const {
    // With 4 slots and 1 running job the answer is 3; with 4 or more running it is 0. A present
    // `admissionSlots` of 0 is used as it stands and does not fall back to the recommendation.
    const std::int64_t slots = admissionSlots.value_or(recommendedParallelJobs);
    // Leaving here first means the subtraction below can only give a positive number.
    if (runningHere >= slots) return 0;
    std::int64_t free = 0;
    // Only a negative count could overflow; it cannot stand for more than every slot.
    if (__builtin_sub_overflow(slots, runningHere, &free)) return std::numeric_limits<std::int64_t>::max();
    return free;
}

nlohmann::json Assessment::toJson() const {
    nlohmann::json json = {
        {"level", vorna::toJson(level)},
        {"reasons", array(reasons)},
        {"reasonsRu", array(reasonsRu)},
        {"recommendedParallelJobs", recommendedParallelJobs},
        {"recommendedBuildThreads", recommendedBuildThreads},
        {"advice", array(advice)},
        {"quitCandidates", Json::records(quitCandidates)},
        {"heavyAITasks", Json::records(heavyAITasks)},
        {"hungProcesses", array(hungProcesses)},
    };
    Json::put(json, "reasonsHe", reasonsHe);
    Json::put(json, "reasonsEn", reasonsEn);
    Json::put(json, "admissionSlots", admissionSlots);
    Json::put(json, "freeCores", freeCores);
    Json::put(json, "freeMemoryBytes", freeMemoryBytes);
    return json;
}

std::optional<Assessment> Assessment::fromJson(const nlohmann::json& json) {
    // The level is fetched as raw JSON so that `loadLevelFromJson` decides what is valid; a
    // missing key and an unreadable level both end as an absent `level`.
    const auto levelValue = Json::get<nlohmann::json>(json, "level");
    const auto level = levelValue ? loadLevelFromJson(*levelValue) : std::nullopt;
    auto reasons = Json::get<std::vector<std::string>>(json, "reasons");
    auto reasonsRu = Json::get<std::vector<std::string>>(json, "reasonsRu");
    const auto jobs = Json::get<std::int64_t>(json, "recommendedParallelJobs");
    const auto threads = Json::get<std::int64_t>(json, "recommendedBuildThreads");
    auto advice = Json::get<std::vector<std::string>>(json, "advice");
    auto quitCandidates = Json::get<std::vector<AppGroup>>(json, "quitCandidates");
    auto heavyAITasks = Json::get<std::vector<ProcessSample>>(json, "heavyAITasks");
    auto hungProcesses = Json::get<std::vector<std::string>>(json, "hungProcesses");
    // This tests presence, not content: an empty list or a job count of 0 passes. It has to come
    // before the record is built, because the dereferences below need every value to be there.
    if (!level || !reasons || !reasonsRu || !jobs || !threads || !advice || !quitCandidates || !heavyAITasks ||
        !hungProcesses) {
        return std::nullopt;
    }
    Assessment assessment{
        .level = *level,
        .reasons = std::move(*reasons),
        .reasonsRu = std::move(*reasonsRu),
        .recommendedParallelJobs = *jobs,
        .recommendedBuildThreads = *threads,
        .advice = std::move(*advice),
        .quitCandidates = std::move(*quitCandidates),
        .heavyAITasks = std::move(*heavyAITasks),
        .hungProcesses = std::move(*hungProcesses),
    };
    // The chain stops at the first optional key that cannot be read, and the partly filled record
    // is then dropped instead of returned. A missing or null key is no failure and leaves its
    // field absent.
    const bool optionalsRead = Json::readOptional(json, "reasonsHe", assessment.reasonsHe) &&
                               Json::readOptional(json, "reasonsEn", assessment.reasonsEn) &&
                               Json::readOptional(json, "admissionSlots", assessment.admissionSlots) &&
                               Json::readOptional(json, "freeCores", assessment.freeCores) &&
                               Json::readOptional(json, "freeMemoryBytes", assessment.freeMemoryBytes);
    if (!optionalsRead) return std::nullopt;
    return assessment;
}

}  // namespace vorna
