// LoadTrace: the machine's load of the last day as runs of one level, job starts and periodic samples.
#pragma once

#include "VornaCore/assessment/LoadLevel.h"
#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct QueueTicket;
struct VornaSnapshot;

/// A plain value with no timers, threads or files of its own; a host that shares one between threads
/// serialises the calls. Every update trims it to its retention spans, cuts it back when the clock went
/// backwards and folds short runs that lie more than ten minutes in the past. No operation fails: readings
/// that cannot be placed are dropped. Its JSON form (store form, dates in ISO 8601) has the keys "runs",
/// "jobStarts" and "samples", all three required when read back.
struct LoadTrace {
    /// An unbroken stretch of one load level. A run recorded at `ok` carries no reasons.
    struct Run {
        Date start;  ///< the first reading of the stretch
        Date end;  ///< the last reading; equals `start` for a fresh run
        LoadLevel level = LoadLevel::ok;
        std::optional<std::string> reason;  ///< why the level holds, in English
        std::optional<std::string> reasonRu;
        std::optional<std::string> reasonHe;

        /// Absent reasons are left out.
        nlohmann::json toJson() const;
        /// Needs "start", "end" and a known "level"; the reasons may be missing or null.
        static std::optional<Run> fromJson(const nlohmann::json& json);

        bool operator==(const Run&) const = default;
    };

    /// When a job of the job queue began running; all three keys are required.
    struct JobStart {
        std::string id;  ///< the queue ticket's id; one job start per id
        Date date;
        std::string label;

        nlohmann::json toJson() const;
        static std::optional<JobStart> fromJson(const nlohmann::json& json);

        bool operator==(const JobStart&) const = default;
    };

    /// One periodic sample. The shares are fractions from 0 to 1 kept as 32-bit floats.
    struct Sample {
        Date date;  ///< the time of the snapshot it was taken from
        float cpu = 0;
        float memory = 0;  ///< used share of total memory
        std::optional<float> celsius;  ///< processor temperature
        std::optional<float> gpu;  ///< graphics utilisation
        std::optional<float> disk;  ///< used share of the root volume

        /// Absent optionals are left out; each share is written as the shortest decimal that reads back as
        /// the same float.
        nlohmann::json toJson() const;
        /// Needs "date", "cpu" and "memory"; the others may be missing or null.
        static std::optional<Sample> fromJson(const nlohmann::json& json);

        bool operator==(const Sample&) const = default;
    };

    /// Runs and job starts older than this before the newest time are dropped.
    static constexpr double keep = 86400;
    /// Samples older than this before the newest time are dropped.
    static constexpr double keepSamples = 7200;
    /// Least spacing between two samples.
    static constexpr double sampleEvery = 30;
    /// A reading more than this after the last run's end starts a new run after a gap; one more than this
    /// before it means the clock went back.
    static constexpr double gapAfter = 30;
    /// Runs shorter than this are candidates for folding.
    static constexpr double shortestRun = 60;
    /// Only runs that ended more than this before the newest run's start are folded.
    static constexpr double compactAfter = 600;

    std::vector<Run> runs;  ///< oldest first, not overlapping
    std::vector<JobStart> jobStarts;  ///< oldest first after each `note`
    std::vector<Sample> samples;  ///< oldest first, at least `sampleEvery` apart

    /// Records one reading of the load level at `at`: extends the last run, starts a new one, or (when `at`
    /// lies more than `gapAfter` before the last run's end) only cuts the trace back to `at`.
    void add(LoadLevel level, std::optional<std::string> reason, std::optional<std::string> reasonRu,
             std::optional<std::string> reasonHe, Date at);
    /// Records a snapshot at its metrics' time: its level with the first reason of each language, and a
    /// sample when the last one is at least `sampleEvery` old.
    void add(const VornaSnapshot& snapshot);
    /// Adds a job start for each running ticket whose id has none yet, dated at its start or else `now`,
    /// then sorts the job starts by date (stably) and trims at `now`.
    void note(const std::vector<QueueTicket>& queue, Date now);

    /// What falls into the `span` seconds before `now`: runs ending at or after the bound (their start raised
    /// to it), and the job starts and samples dated at or after it. The trace itself is unchanged.
    LoadTrace window(double span, Date now) const;
    /// The last run.
    std::optional<Run> current() const;
    /// The start of the earliest run of the current level not interrupted by a run of another level (gaps
    /// do not interrupt); absent without runs.
    std::optional<Date> levelSince() const;

    /// The fixed two-hour demonstration trace ending at `now`, rising to `level` (to `busy` when `level` is
    /// `ok`, which then falls back to `ok` two minutes before `now`). Neither trimmed nor folded.
    static LoadTrace demo(Date now, LoadLevel level);

    // ---- The steps the updates are made of ----

    /// Drops runs ending and job starts dated more than `keep` before `now`, and samples dated more than
    /// `keepSamples` before it.
    void trim(Date now);
    /// The clock went back to `to`: drops runs that start after it, ends the last run at it when it ends
    /// later, and drops job starts and samples dated after it.
    void rewind(Date to);
    /// Folds each run shorter than `shortestRun` that ends before `before` into the run it touches (within a
    /// second) when that one is short as well or the folded run's level is not higher; the merged run takes
    /// the higher level and its reasons.
    void compact(Date before);

    nlohmann::json toJson() const;
    /// Absent when a key is missing or any record fails to decode.
    static std::optional<LoadTrace> fromJson(const nlohmann::json& json);

    bool operator==(const LoadTrace&) const = default;
};

}  // namespace vorna
