// ModuleHotKeys: the process's one receiver of global hot-key presses, handing each key's id to the app.
#pragma once

#include <cstdint>
#include <functional>

/// Process-wide, because the presses of every hot key of the process arrive through one door: one handler
/// serves all of a module app's keys and tells them apart by id. Registering a key is the client's business
/// (`X11KeyGrab`); the dispatcher only receives and forwards. Main thread only.
namespace ModuleHotKeys {

using Handler = std::function<void(std::uint32_t id)>;

/// Stores `handler` in place of the previous one (an empty one leaves the slot empty). The first call also
/// installs the dispatcher, which then stays installed for the life of the process.
void setHandler(Handler handler);

/// Whether `setHandler` was ever called.
bool installed();

/// A press of the hot key `id`. Once installed, it is handed on in a later turn of the main event loop to
/// the handler stored at that time, never from inside the caller (a native event filter); a press that
/// arrives before the installation, or finds the slot empty when its turn comes, is dropped.
void dispatch(std::uint32_t id);

}  // namespace ModuleHotKeys
