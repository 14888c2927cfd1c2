// Uninstall run and retry: removing an app with its chosen leftovers, trying failures again, the failures file.
#pragma once

#include "VornaCore/uninstall/InstalledApps.h"
#include "VornaCore/uninstall/Removers.h"
#include "VornaCore/uninstall/UninstallFailure.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorna::Uninstall {

/// The store file that keeps the retryable failures between a run and a retry.
inline constexpr std::string_view failuresFile = "uninstall-leftovers.json";

/// Removes the listed app at `appPath` and those of `leftovers` that a fresh search still finds for it, with
/// `remove` (empty: `defaultRemover(permanently)`). An app that is not listed (outside `roots`, or kept) or
/// that runs is refused with one error line and nothing else happens. A requested leftover not found again is
/// a `gone` failure; one failing `isSafeLeftover` is `refused`. When the app itself cannot be removed the run
/// stops before any leftover. With `logActions`, one "uninstall" action by `actor` names the app with the
/// summary and `detail`. Never throws for the items it handles.
Result run(const std::string& appPath, const std::vector<std::string>& leftovers, const std::string& actor,
           const std::string& detail, bool permanently, const std::string& home = Uninstall::home(),
           const std::vector<std::string>& roots = Uninstall::roots(), bool logActions = true,
           const Remover& remove = {}, const Context& context = {});

/// Tries `failures` again, in order: a vanished path is skipped silently; an app bundle is allowed only when
/// its path is in standard form, passes through no link, lies directly in one of `roots` or one folder below
/// it and still reads as a listed app; anything else only when it passes `isSafeLeftover`. With `logActions`
/// and something removed, one "uninstall" action by "owner" names the failures' apps.
Result retry(const std::vector<Failure>& failures, bool permanently, const std::string& home = Uninstall::home(),
             const std::vector<std::string>& roots = Uninstall::roots(), bool logActions = true,
             const Remover& remove = {}, const Context& context = {});

/// The action-log detail of a run: "734 MB · 5 item(s) to the Trash · 1 error(s)", then " · " and `detail`
/// when it is not empty; a total of 1 GiB and more as "1.5 GB", the same in every locale.
std::string runSummary(const Result& result, std::string_view detail);
/// The detail of a retry: "12 MB · 1 item(s) to the Trash · retry · 1 error(s)".
std::string retrySummary(const Result& result);

/// Whether a failure's item can be reached now: a `protected_` one only when its folder can be listed and,
/// when it holds "Data", that too; every other kind always.
bool canAccess(const Failure& failure);

/// Keeps the retryable failures in the context's store, in order; removes the file when none is left.
void saveFailures(const std::vector<Failure>& failures, const Context& context = {});
/// The saved failures whose path still exists, in file order; empty when the file is missing or is not a list
/// of failures.
std::vector<Failure> savedFailures(const Context& context = {});

}  // namespace vorna::Uninstall
