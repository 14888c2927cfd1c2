// LendSensor: the lock memory under the sensor's mutex, and one reading put together from its sources.
#include "VornaCore/lending/LendSensor.h"

#include "VornaCore/lending/LinuxLendSources.h"

#include <nlohmann/json.hpp>

namespace vorna {

// Puts one reading of the machine together from a replaceable set of sources and adds what they do
// not supply: how long the screen has been locked, and heat as a word. `read` goes through the
// sources one after another, so its facts are taken moments apart. The mutex covers the lock
// memory only, not the calls to the sources.
nlohmann::json LendSensor::Readings::toJson() const {
    nlohmann::json json = {{"idleSeconds", idleSeconds}, {"screenLocked", screenLocked}, {"onAC", onAC},
                           {"lidOpen", lidOpen},         {"displayAssertion", displayAssertion},
                           {"thermal", thermal}};
    if (secondsSinceLock) json["secondsSinceLock"] = *secondsSinceLock;
    return json;
}

LendSensor::LendSensor(std::unique_ptr<Sources> sources) : sources_(std::move(sources)) {}

LendSensor& LendSensor::shared() {
    // Never deleted, so the reference stays valid for threads still running while the process
    // exits.
    static LendSensor* sensor = new LendSensor(std::make_unique<LinuxLendSources>());
    return *sensor;
}

LendSensor::Readings LendSensor::read(Date now) {
    Readings readings;
    // Asked before the mutex is taken, so a slow source does not hold up other readers.
    readings.screenLocked = screenLocked();
    {
        const std::lock_guard lock(mutex_);
        // The date moves only when the lock state flips or on the first reading: locked first seen
        // at 100 s and still locked at 160 s gives 60.
        if (!lockMemory_ || lockMemory_->first != readings.screenLocked) lockMemory_.emplace(readings.screenLocked, now);
        if (readings.screenLocked) readings.secondsSinceLock = now - lockMemory_->second;
    }
    readings.idleSeconds = idleSeconds();
    readings.onAC = sources_->onAC();
    readings.lidOpen = lidOpen();
    readings.displayAssertion = displayAssertion();
    readings.thermal = thermal();
    return readings;
}

bool LendSensor::screenLocked() { return sources_->screenLocked(); }

double LendSensor::idleSeconds() { return sources_->idleSeconds(); }

bool LendSensor::lidOpen() { return sources_->lidOpen(); }

// The empty set excludes no process.
bool LendSensor::displayAssertion() { return sources_->displayAssertion({}); }

bool LendSensor::displayAssertion(const std::unordered_set<std::int32_t>& excluding) {
    return sources_->displayAssertion(excluding);
}

std::optional<std::uint64_t> LendSensor::thermalPressure() { return sources_->thermalPressure(); }

std::string LendSensor::thermal() {
    const auto pressure = thermalPressure();
    return pressure ? thermalWord(*pressure) : "nominal";
}

std::string LendSensor::thermalWord(std::uint64_t pressure) {
    switch (pressure) {
        case 0: return "nominal";
        case 1: return "fair";
        case 2: return "serious";
        default: return "critical";
    }
}

}  // namespace vorna
