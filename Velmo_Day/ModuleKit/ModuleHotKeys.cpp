// ModuleHotKeys: the stored handler and the queued delivery of presses to it.
#include "Velmo_Day/ModuleKit/ModuleHotKeys.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ModuleHotKeys {
namespace {

struct State {
    Handler handler;
    bool installed = false;
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

void setHandler(Handler handler) {
    state().handler = std::move(handler);
    state().installed = true;
}

bool installed() { return state().installed; }

void dispatch(std::uint32_t id) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!state().installed || !application) return;
    // The handler is read when the call runs, so one replaced in the meantime is the one that gets the press.
    QMetaObject::invokeMethod(
        application,
        [id] {
            // A copy: the handler may replace itself while it runs.
            if (const Handler handler = state().handler) handler(id);
        },
        Qt::QueuedConnection);
}

}  // namespace ModuleHotKeys
