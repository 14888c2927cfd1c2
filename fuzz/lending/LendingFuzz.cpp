// Fuzz target: what the lending area reads from others, one reader per input chosen by its first byte, the rest
// being the input: the lending inputs and state, a kept pacer (stepped afterwards), the peers' file, the guest
// jobs' file with a writer run over it, and a command's words (split at NUL) for the remote-run refusal. What
// decodes must write back and decode to the same value; what the guest jobs' writer saves must read back.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/lending/GuestPacer.h"
#include "VornaCore/lending/LendRule.h"
#include "VornaCore/lending/MacsBeacon.h"
#include "VornaCore/lending/RemoteRun.h"
#include "VornaCore/store/GuestJobs.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

const Date lendingFuzzNow = Date::fromSince1970(1767225600);

template <class Record, class... Form>
void roundTrip(const Record& record, Form... form) {
    const auto text = Json::write(record.toJson(form...));
    if (!text) return;
    const auto again = Record::fromJson(*Json::parse(*text), form...);
    if (!again || !(*again == record)) std::abort();
}

void lendInputs(std::string_view text) {
    const auto value = Json::parse(text);
    if (!value) return;
    if (const auto inputs = LendInputs::fromJson(*value)) {
        (void)LendRule::state(*inputs);
        (void)LendRule::mustGiveBack(*inputs);
        roundTrip(*inputs);
    }
    if (const auto state = LendState::fromJson(*value)) roundTrip(*state);
}

void pacer(std::string_view text) {
    const auto value = Json::parse(text);
    if (!value) return;
    auto read = GuestPacer::fromJson(*value, Json::DateForm::since1970);
    if (!read) return;
    roundTrip(*read, Json::DateForm::since1970);
    const LendInputs steps[] = {{.idleSeconds = 5}, {.idleSeconds = 600, .thermal = Thermal::serious}, {.idleSeconds = 600}};
    double offset = 0;
    for (const auto& inputs : steps) {
        (void)read->step(inputs, 1, lendingFuzzNow + offset);
        (void)read->pausedSeconds(lendingFuzzNow + offset);
        offset += 200;
    }
    (void)Json::write(read->toJson(Json::DateForm::iso8601));
}

void peers(std::string_view text) {
    const auto file = fuzz::scratch() / MacsBeacon::fileName;
    fuzz::put(file, text);
    if (const auto state = MacsBeacon::load(lendingFuzzNow, file)) {
        roundTrip(*state);
        for (const auto& mac : state->macs) {
            (void)mac.overloaded();
            (void)MacsBeacon::reasons(mac, "ru");
        }
    }
}

void guestJobs(std::string_view text) {
    const auto store = fuzz::scratch() / "store";
    std::filesystem::create_directories(store);
    fuzz::put(GuestJobs::path(store), text);
    const auto jobs = GuestJobs::all(store);
    (void)GuestJobs::stillHeld(jobs, [](std::int32_t pid) { return static_cast<std::uint64_t>(pid); });
    (void)GuestJobs::trees(GuestJobs::pids(store), {{2, 1}, {3, 2}});
    // A writer replaces what it read with what it keeps, which reads back whole.
    const std::int32_t pid = jobs.empty() ? 0 : jobs.front().pid;
    if (!GuestJobs::setPaused(pid, std::vector<std::int32_t>{pid, 2}, "fuzz", lendingFuzzNow,
                              [](std::int32_t each) { return static_cast<std::uint64_t>(each); }, store)) {
        return;
    }
    const auto saved = Files::read(GuestJobs::path(store));
    if (saved && GuestJobs::all(store).empty()) std::abort();
    // The next input starts from a file of its own.
    fuzz::put(GuestJobs::path(store), "");
}

void refusal(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    (void)RemoteRun::refusal(words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: lendInputs(text); break;
        case 1: pacer(text); break;
        case 2: peers(text); break;
        case 3: guestJobs(text); break;
        default: refusal(text); break;
    }
    return 0;
}
