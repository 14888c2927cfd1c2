// ComposeWarmUp: loading the keyboard's compose table ahead of the first key typed into a text field.
#pragma once

class QWidget;

/// On X11 without an input method, Qt reads the keyboard's compose table (dead keys, the compose key: a file of
/// several thousand sequences) only when the first key is pressed in a text field, which delays that key's
/// letter by several milliseconds. `prepare` has it read earlier: the first time a text field of `window` takes
/// the focus, it sends that window a Shift press and release of its own, which type nothing but go through the
/// same reading. It does nothing on another platform, under an input method (which may give Shift a meaning of
/// its own), and after its first call.
namespace ComposeWarmUp {

void prepare(const QWidget* window);

}  // namespace ComposeWarmUp
