// ResolverLog: the line pattern, the strict time reader (one formatter per zone, under a lock) and parsing.
#include "VornaCore/nettrail/ResolverLog.h"

#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>

namespace vorna::ResolverLog {
namespace {

constexpr std::string_view linePattern =
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) .*START -- (?:qname|hostname): .*?client pid: (\d+) \(.*?\), name hash: <dn:([^>]+)>)";
// Callers pass one zone or two; the bound only keeps a caller passing many from growing the map without end.
constexpr std::size_t keptFormatters = 16;

const Regex& lineRegex() {
    static const Regex compiled = Regex::compile(linePattern).value();
    return compiled;
}

/// Reads "yyyy-MM-dd HH:mm:ss.SSS" strictly in a zone. ICU's formatters are not safe to share between
/// threads, so each zone's formatter is used under the one lock.
class LogTimeReader {
public:
    std::optional<Date> read(std::string_view text, std::string_view zoneId) {
        const std::lock_guard guard(lock_);
        icu::SimpleDateFormat* formatter = formatterFor(zoneId);
        if (!formatter) return std::nullopt;
        const icu::UnicodeString unicode = Text::unicode(text);
        icu::ParsePosition position(0);
        const UDate parsed = formatter->parse(unicode, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
        return Date::fromSince1970(parsed / 1000.0);
    }

private:
    icu::SimpleDateFormat* formatterFor(std::string_view zoneId) {
        const std::string key(zoneId);
        if (const auto found = formatters_.find(key); found != formatters_.end()) return found->second.get();
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy-MM-dd HH:mm:ss.SSS"),
                                                                 icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return nullptr;
        formatter->setLenient(false);
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(Text::unicode(zoneId)));
        if (formatters_.size() >= keptFormatters) formatters_.clear();
        return formatters_.emplace(key, std::move(formatter)).first->second.get();
    }

    std::mutex lock_;
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters_;
};

LogTimeReader& timeReader() {
    static LogTimeReader reader;
    return reader;
}

}  // namespace

std::optional<Ask> parse(std::string_view line, std::string_view zoneId) {
    if (line.size() > longestLine) return std::nullopt;
    const auto groups = lineRegex().firstGroups(line);
    if (!groups || groups->size() < 4 || !(*groups)[1] || !(*groups)[2] || !(*groups)[3]) return std::nullopt;
    std::string time = *(*groups)[1];
    // The log prints microseconds; the reader takes milliseconds.
    if (const auto dot = time.rfind('.'); dot != std::string::npos && time.size() - dot >= 5) time.resize(dot + 4);
    const auto date = timeReader().read(time, zoneId);
    if (!date) return std::nullopt;
    const std::string& digits = *(*groups)[2];
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return Ask{*date, pid, *(*groups)[3]};
}

}  // namespace vorna::ResolverLog
