// DaySize: the calendar panel's lengths and font sizes, in a regular and a compact instance.
#pragma once

/// The panel's metrics in points (logical pixels). The program uses exactly two instances, `regular` and
/// `compact`; the panel view picks one from the compact setting each time it builds and hands it down, so
/// no view below it reads the setting. Lengths that differ between the layouts and are not fields follow
/// from asking whether an instance is the compact one (`isCompact`).
struct DaySize {
    struct Box {
        double width = 0;
        double height = 0;
        bool operator==(const Box&) const = default;
    };

    double width = 0;       ///< the panel's content
    double title = 0;       ///< the month heading, semibold
    double dayFont = 0;     ///< the day numbers of the month grid
    Box cell;               ///< the box around a day number; the selection fill and the today ring fill it
    double rowHeight = 0;   ///< a day cell, and so a week row, of the month grid
    double weekColumn = 0;  ///< the week-number column and the blank corner above it
    double rowTitle = 0;    ///< the title line of an event or reminder row
    double rowDetail = 0;   ///< the second line of an event or reminder row
    double dayHeading = 0;  ///< the selected day's heading above its list, semibold

    static const DaySize regular;
    static const DaySize compact;

    /// `compact` when the compact setting is on, else `regular`.
    static const DaySize& inForce(bool compactSetting) { return compactSetting ? compact : regular; }

    /// Field by field, as floating-point numbers: a size built separately but equal to `compact` is compact.
    bool operator==(const DaySize&) const = default;
    bool isCompact() const { return *this == compact; }

    // The derived metrics: the first value when compact, the second otherwise.
    double weekdayFont() const { return isCompact() ? 10 : 11; }      ///< weekday letters, medium weight
    double dotDiameter() const { return isCompact() ? 3 : 4; }        ///< the mark under a day number
    double cornerRadius() const { return isCompact() ? 5 : 7; }       ///< selection fill and today ring
    double monthSide() const { return isCompact() ? 8 : 12; }         ///< month view, leading and trailing
    double monthBottom() const { return isCompact() ? 6 : 8; }        ///< month view, below
    double headerLeading() const { return isCompact() ? 10 : 14; }    ///< panel header
    double headerTrailing() const { return isCompact() ? 4 : 8; }
    double headerTop() const { return isCompact() ? 6 : 10; }
    double headerBottom() const { return isCompact() ? 2 : 6; }
};

inline constexpr DaySize DaySize::regular{320, 15, 13, {26, 22}, 31, 22, 13, 11, 12};
inline constexpr DaySize DaySize::compact{240, 13, 11.5, {22, 18}, 24, 18, 12, 11, 11};
