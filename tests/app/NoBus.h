// NoBus: a D-Bus connection to a socket nobody listens on, so the code under test sees no system bus.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <filesystem>

namespace vorna::test {

class NoBus {
public:
    explicit NoBus(const std::filesystem::path& folder)
        : connection_(QDBusConnection::connectToBus(
              QStringLiteral("unix:path=") + QString::fromStdString((folder / "no-bus").string()), name)) {}
    ~NoBus() { QDBusConnection::disconnectFromBus(name); }
    NoBus(const NoBus&) = delete;
    NoBus& operator=(const NoBus&) = delete;
    const QDBusConnection& connection() const { return connection_; }

private:
    static inline const QString name = QStringLiteral("vorna-test-no-bus");
    QDBusConnection connection_;
};

}  // namespace vorna::test
