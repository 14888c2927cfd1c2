// SingleInstance: the claiming rule and its session-bus calls.
#include "Velmo_Day/ModuleRuntime/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

/// How long a second launch waits for the running copy to answer.
constexpr int reopenTimeoutMs = 5000;

}  // namespace

SingleInstance::Outcome SingleInstance::settle(const Bus& bus) {
    if (!bus.connected()) return Outcome::alone;
    if (bus.ownName()) return Outcome::first;
    if (bus.askReopen()) return Outcome::reopened;
    if (bus.ownName()) return Outcome::first;
    return bus.nameOwned() ? Outcome::unanswered : Outcome::alone;
}

QString SingleInstance::objectPath(const QString& name) {
    return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
}

SingleInstance::SingleInstance(QString name, std::function<void()> reopen, QObject* parent)
    : QObject(parent), name_(std::move(name)), reopen_(std::move(reopen)) {}

SingleInstance::Outcome SingleInstance::claim(QDBusConnection bus) {
    const QString path = objectPath(name_);
    // The object is in place before the name is taken, so a launch that sees the name can always call it.
    const bool exported = bus.isConnected() && bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    const Bus calls{
        [&] { return exported; },
        [&] { return bus.registerService(name_); },
        [&] {
            const QDBusMessage call = QDBusMessage::createMethodCall(name_, path, QString::fromLatin1(interfaceName),
                                                                     QStringLiteral("Reopen"));
            return bus.call(call, QDBus::Block, reopenTimeoutMs).type() == QDBusMessage::ReplyMessage;
        },
        [&] { return bus.interface() && bus.interface()->isServiceRegistered(name_).value(); },
    };
    const Outcome outcome = settle(calls);
    if (exported && outcome != Outcome::first) bus.unregisterObject(path);
    return outcome;
}

void SingleInstance::Reopen() {
    if (reopen_) reopen_();
}
