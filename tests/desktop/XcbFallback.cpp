// XcbFallback: lets the desktop test program start without an X server, so its tests can skip with a reason.
#include <QByteArray>

namespace {

// Qt's xcb platform aborts the program when no X server answers, before any test could say why it skips.
// With offscreen named as the fallback the program starts, and each test skips on seeing offscreen. This
// runs before main, so before the application object reads the variable.
const bool xcbFallback = [] {
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    return true;
}();

}  // namespace
