// AppLaunch: the steps of an ordinary start of Velmo Day, from the application object to the running tray date.
#pragma once

#include <optional>

/// What `velmo-day` does between creating its application object and entering the event loop, kept apart
/// from `main` so that the desktop benchmark starts the very same objects.
namespace AppLaunch {

/// Names the application, installs the interface language, claims the single instance and starts the model,
/// the tray date, the hot key and the panel. None when the event loop is to run; otherwise the exit status (a
/// running copy took over, or it did not answer).
std::optional<int> start();

}  // namespace AppLaunch
