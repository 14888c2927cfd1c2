// Candidates: which installed apps have an update channel (App Store, TestFlight or an appcast feed).
#pragma once

#include "VornaCore/appupdates/AppUpdateRecords.h"

#include <optional>
#include <vector>

namespace vorna::AppUpdates {

/// The app's channel: a receipt with a bundle identifier makes an App Store (or TestFlight) app whatever its
/// feed; otherwise an Info.plist "SUFeedURL" whose scheme is exactly "https" makes a sparkle app. None
/// otherwise. The build is the Info.plist's "CFBundleVersion" when it is a text. Never fails.
std::optional<Candidate> candidate(const Uninstall::App& app);

/// The candidates of the apps in their order, the apps without a channel left out.
std::vector<Candidate> candidates(const std::vector<Uninstall::App>& apps);

}  // namespace vorna::AppUpdates
