// WaitReason: choosing the load's reason and wording every reason.
#include "VornaCore/queue/WaitReason.h"

#include "VornaCore/assessment/Assessment.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vorna::WaitReason {

namespace {

// Only 1 takes the bare noun: "0 jobs running", "1 job running". `rest` must bring its own leading
// space.
std::string counted(std::int64_t count, std::string_view noun, std::string_view rest) {
    std::string text = std::to_string(count);
    text += ' ';
    text += noun;
    if (count != 1) text += 's';
    text += rest;
    return text;
}

// `running` and `outsideSimulators` are missing because `english` words them with a count, and
// `load` because it falls through to the last sentence. The size must equal the number of rows: a
// spare empty row would match an empty reason and return an empty sentence.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> sentences = {{
    {settling, "the job just started has not shown in the load yet"},
    {cpu, "the CPU is full"},
    {thermal, "the machine is hot"},
    {memory, "memory is short"},
    {disk, "the disk is almost full"},
    {simulatorService, "the simulator service is not responding"},
    {simulatorCap, "the limit of simulator jobs is reached"},
}};

}  // namespace

bool mentions(const Assessment& assessment, std::initializer_list<std::string_view> phrases) {
    // An assessment without reasons mentions nothing, so `ofLoad` then gives "load".
    return std::any_of(assessment.reasons.begin(), assessment.reasons.end(), [&](const std::string& reason) {
        return std::any_of(phrases.begin(), phrases.end(),
                           [&](std::string_view phrase) { return reason.find(phrase) != std::string::npos; });
    });
}

std::string ofLoad(const Assessment& assessment) {
    // The order of the tests decides, not the order of the reasons: with a CPU reason listed first
    // and "memory pressure" second, the answer is still "memory".
    if (mentions(assessment, {"memory pressure"})) return std::string(memory);
    if (mentions(assessment, {"disk almost full", "boot disk low"})) return std::string(disk);
    if (mentions(assessment, {"thermal state critical", "thermal state serious"})) return std::string(thermal);
    if (mentions(assessment, {"CPU"})) return std::string(cpu);
    return std::string(load);
}

std::string english(std::string_view reason, std::optional<std::int64_t> count) {
    // The count matters only for these two reasons; the fixed sentences ignore it.
    if (reason == running) return counted(count.value_or(0), "job", " running");
    if (reason == outsideSimulators) return counted(count.value_or(0), "simulator", " outside the queue");
    for (const auto& [name, sentence] : sentences) {
        if (reason == name) return std::string(sentence);
    }
    return "the machine is busy";
}

}  // namespace vorna::WaitReason
