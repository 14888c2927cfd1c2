// UPSMeter: report fields to a reading, NUT's variables to report fields, and the reading of upsd's last answer.
#include "VornaCore/power/UPSMeter.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/power/UPSPoller.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace vorna::UPSMeter {

namespace {

/// Load and rating outside these are reports of a confused device.
constexpr std::int64_t maxLoad = 150;
constexpr std::int64_t minRating = 50;
constexpr std::int64_t maxRating = 20000;
/// The highest active power believed without a rating.
constexpr double maxWattsUnrated = 24000;
// Also the most places the four-bit exponent can carry: 15 places are stored as 8 and read back as
// -15, while 16 would wrap to 7 and read as no scaling.
constexpr std::int64_t decimalDigitsLimit = 15;

// Each power up to 10^15 is exact in a double, so scaling by it rounds at most once.
double powerOfTen(int exponent) {
    double value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

/// The first field of `usage` in the first of `collections` that holds one, else in any collection.
const Field* find(const std::vector<Field>& fields, std::uint32_t usage, std::initializer_list<std::uint32_t> collections) {
    // Collections are the outer loop, so their order of preference wins over the order of the
    // fields. The pointer returned points into the caller's vector.
    for (const std::uint32_t collection : collections) {
        for (const auto& field : fields) {
            if (field.usage == usage && field.collection == collection) return &field;
        }
    }
    for (const auto& field : fields) {
        if (field.usage == usage) return &field;
    }
    return nullptr;
}

// Unlike find there is no fall-back to other collections, so a power reported elsewhere is never
// taken for the output's.
const Field* inOutput(const std::vector<Field>& fields, std::uint32_t usage) {
    for (const auto& field : fields) {
        if (field.usage == usage && field.collection == outputCollection) return &field;
    }
    return nullptr;
}

/// A plain decimal ("-350.5") as its digits and how many of them follow the point.
struct Decimal {
    // "-350.5" is held as -3505 with 1 place, so no binary rounding enters before the value is
    // scaled.
    std::int64_t digits = 0;
    std::int64_t places = 0;
};

std::optional<Decimal> decimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto isDigits = [](std::string_view part) {
        // Refusing an empty part turns away ".5" and "5."; a second point, an exponent or a space
        // fails the digit test.
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!isDigits(whole) || (point != std::string_view::npos && !isDigits(fraction))) return std::nullopt;
    if (static_cast<std::int64_t>(fraction.size()) > decimalDigitsLimit) return std::nullopt;
    std::string digits = (negative ? "-" : "") + std::string(whole) + std::string(fraction);
    Decimal result;
    // The sign is joined before parsing, so "-0.5" becomes "-05" and keeps its minus. A number too
    // large for 64 bits is reported as an error and refused.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result.digits);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    result.places = static_cast<std::int64_t>(fraction.size());
    return result;
}

}  // namespace

nlohmann::json Reading::toJson() const {
    nlohmann::json json{{"watts", Json::number(watts)}, {"measured", measured}};
    Json::put(json, "percentLoad", percentLoad);
    Json::put(json, "ratedWatts", ratedWatts);
    if (age) json["age"] = Json::number(*age);
    return json;
}

double Field::scaled() const {
    const int low = static_cast<int>(exponent & 0xF);
    // The low four bits are a signed number from -8 to 7, and 7 means whole units. An exponent of
    // 6 therefore gives a power of -1, and the result ranges from -15 to 0.
    const int power = (low >= 8 ? low - 16 : low) - 7;
    // Dividing by an exact power of ten keeps "3505 at 10^-1" exactly 350.5.
    const double value = static_cast<double>(raw);
    return power >= 0 ? value * powerOfTen(power) : value / powerOfTen(-power);
}

// Prefers the active power the device reports, if it agrees with the other fields, and otherwise
// estimates from load and rating. Without either there is no reading.
std::optional<Reading> reading(const std::vector<Field>& fields) {
    std::optional<std::int64_t> load;
    if (const Field* field = find(fields, percentLoad, {powerSummaryCollection, outputCollection})) {
        // The load is used unscaled, so whoever builds the field must supply whole percent. A
        // value out of range is dropped, not clamped.
        if (field->raw >= 0 && field->raw <= maxLoad) load = field->raw;
    }
    std::optional<std::int64_t> rating;
    if (const Field* field = find(fields, configActivePower, {flowCollection, outputCollection, powerSummaryCollection})) {
        const double rounded = std::round(field->scaled());
        if (rounded >= minRating && rounded <= maxRating) rating = static_cast<std::int64_t>(rounded);
    }
    if (const Field* power = inOutput(fields, activePower)) {
        const double watts = power->scaled();
        bool plausible = watts >= 0;
        // Almost no power under a load above zero is a contradiction, so the estimate below gets
        // its chance.
        if (load && *load > 0 && watts < 0.5) plausible = false;
        // A rating of 600 W allows readings up to 720 W.
        if (watts > (rating ? 1.2 * static_cast<double>(*rating) : maxWattsUnrated)) plausible = false;
        if (const Field* apparent = inOutput(fields, apparentPower)) {
            const double voltAmperes = apparent->scaled();
            // Active power cannot exceed apparent power; the 5 percent leaves room for inexact
            // reports. An apparent power of zero is not used as a limit.
            if (voltAmperes > 0 && watts > 1.05 * voltAmperes) plausible = false;
        }
        if (plausible) return Reading{watts, true, load, rating};
    }
    // A load of 23 percent of 900 W gives 207 W. Multiplying before dividing keeps the fraction.
    if (load && rating) return Reading{static_cast<double>(*rating * *load) / 100, false, load, rating};
    return std::nullopt;
}

std::vector<Field> fields(const std::map<std::string, std::string, std::less<>>& variables) {
    struct Source {
        std::string_view variable;
        std::uint32_t usage;
        std::uint32_t collection;
    };
    // Each variable is placed in a collection where reading looks for that usage, so both ends
    // must change together.
    constexpr Source sources[] = {{"ups.realpower", activePower, outputCollection},
                                  {"ups.power", apparentPower, outputCollection},
                                  {"ups.load", percentLoad, powerSummaryCollection},
                                  {"ups.realpower.nominal", configActivePower, flowCollection}};
    std::vector<Field> found;
    for (const auto& source : sources) {
        const auto entry = variables.find(source.variable);
        if (entry == variables.end()) continue;
        const auto value = decimal(entry->second);
        if (!value) continue;
        // The inverse of scaled: "350.5" becomes raw 3505 with exponent 6.
        Field field{source.usage, source.collection, value->digits, static_cast<std::uint32_t>(7 - value->places) & 0xF};
        if (source.usage == percentLoad) {
            // Drops the fraction because reading takes the raw load as whole percent: "23.7" is
            // 237 with 1 place and becomes 23. The exponent of 7 then means no scaling.
            field.raw = value->digits / static_cast<std::int64_t>(powerOfTen(static_cast<int>(value->places)));
            field.exponent = 7;
        }
        found.push_back(field);
    }
    return found;
}

std::optional<Reading> read(const PowerOptions& options) {
    const auto latest = upsPoller(options).latest();
    if (!latest) return std::nullopt;
    // The first UPS that yields a reading wins; those without usable variables are passed over.
    for (const auto& ups : latest->answer.ups) {
        if (auto found = reading(fields(ups.variables))) {
            found->age = latest->age;
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace vorna::UPSMeter
