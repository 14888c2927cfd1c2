// SingleInstance: one running copy of a module app per session, through its name on the session bus.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

/// The running copy owns the bus name of the app's bundle identifier and answers the method "Reopen" of
/// `interfaceName` at `objectPath(name)`; a later launch asks it to reopen and ends. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.okrat.VelmoModule")

public:
    static constexpr const char* interfaceName = "com.okrat.VelmoModule";

    enum class Outcome {
        /// This process owns the name and answers reopen requests.
        first,
        /// Another copy owns the name and has reopened: this launch is done.
        reopened,
        /// Another copy owns the name but did not answer: this launch cannot do anything either.
        unanswered,
        /// There is no session bus, so the process runs without the one-copy rule.
        alone,
    };

    /// What claiming needs of the bus, so the rule can be followed without one.
    struct Bus {
        std::function<bool()> connected;
        /// Takes the name; false when another process owns it.
        std::function<bool()> ownName;
        /// Asks the owner of the name to reopen; false when it does not answer.
        std::function<bool()> askReopen;
        /// Whether some process owns the name.
        std::function<bool()> nameOwned;
    };

    /// The rule: own the name, else ask its owner to reopen. An owner that does not answer may have been on
    /// its way out, so the name is tried once more before the launch gives up. A name the bus refuses while
    /// nobody owns it (a bus policy or sandbox that does not let this program own it) leaves it running alone.
    static Outcome settle(const Bus& bus);

    /// "/" followed by the name with its dots as slashes: "com.okrat.VelmoDay" gives "/com/okrat/VelmoDay".
    static QString objectPath(const QString& name);

    /// `reopen` runs on each "Reopen" request once this copy owns `name`.
    SingleInstance(QString name, std::function<void()> reopen, QObject* parent = nullptr);

    /// Follows `settle` on `bus`; while the outcome is `first`, this object answers on the bus.
    Outcome claim(QDBusConnection bus);

public slots:
    Q_SCRIPTABLE void Reopen();

private:
    QString name_;
    std::function<void()> reopen_;
};
