// LaterOnce: one call on a later turn of the event loop, however many requests come before it.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

/// Views redraw from many model and settings signals; this folds a burst of them into one refresh. The
/// call is dropped when `context` is destroyed first.
class LaterOnce {
public:
    LaterOnce(QObject* context, std::function<void()> call) : context_(context), call_(std::move(call)) {}

    void request() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                pending_ = false;
                call_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* context_;
    std::function<void()> call_;
    bool pending_ = false;
};
