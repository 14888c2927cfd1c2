// Date: an instant as seconds since 1970, with the conversions the file forms need.
#pragma once

#include <compare>
#include <functional>

namespace vorna {

struct Date {
    /// Seconds between 1970-01-01 and 2001-01-01 (the reference date some files keep).
    static constexpr double referenceOffset = 978307200.0;

    double secondsSince1970 = 0;

    static constexpr Date fromSince1970(double seconds) { return Date{seconds}; }
    static constexpr Date fromSince2001(double seconds) { return Date{seconds + referenceOffset}; }
    constexpr double since2001() const { return secondsSince1970 - referenceOffset; }

    /// Sentinels for "before everything" and "after everything": 0001-01-01 and 4001-01-01 UTC.
    static constexpr Date distantPast() { return Date{-62135596800.0}; }
    static constexpr Date distantFuture() { return Date{64092211200.0}; }

    /// The system's wall clock.
    static Date now();

    constexpr Date operator+(double seconds) const { return Date{secondsSince1970 + seconds}; }
    constexpr Date operator-(double seconds) const { return Date{secondsSince1970 - seconds}; }
    constexpr Date& operator+=(double seconds) { secondsSince1970 += seconds; return *this; }
    constexpr double operator-(Date other) const { return secondsSince1970 - other.secondsSince1970; }
    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;
};

/// A source of "now"; components that read the time take one so tests can drive it.
using Clock = std::function<Date()>;

/// A half-open interval [start, end).
struct DateInterval {
    Date start;
    Date end;
    constexpr double duration() const { return end - start; }
    constexpr bool contains(Date date) const { return start <= date && date < end; }
    constexpr bool operator==(const DateInterval&) const = default;
};

}  // namespace vorna
