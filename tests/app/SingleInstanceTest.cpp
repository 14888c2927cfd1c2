// SingleInstance: the claiming rule over a fake bus, and the reopen request answered over a real D-Bus link.
#include "Velmo_Day/ModuleRuntime/SingleInstance.h"

#include "tests/app/ModuleRuntimeFixture.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gtest/gtest.h>

namespace {

using Outcome = SingleInstance::Outcome;

// Runs the rule against scripted answers, so timing-dependent situations such as a copy that is
// just quitting can be checked without a second process.
TEST(SingleInstance, SettlesByTheNameItsOwnerAndItsAnswer) {
    struct Case {
        const char* name;
        bool connected;
        std::vector<bool> owns;  // the answers to successive tries of the name
        bool answers;
        bool owned;  // whether anyone owns the name in the end
        Outcome outcome;
        int reopenCalls;
    };
    // In the quitting case the first try for the name fails, the other copy is asked to reopen and
    // does not answer, and the second try succeeds, giving `first` after one request. If the
    // second try fails too, ownership decides: an owner means `unanswered`, no owner means
    // `alone`.
    const Case cases[] = {
        {"no bus", false, {}, false, false, Outcome::alone, 0},
        {"name free", true, {true}, false, false, Outcome::first, 0},
        {"another copy answers", true, {false}, true, true, Outcome::reopened, 1},
        {"the other copy was quitting", true, {false, true}, false, false, Outcome::first, 1},
        {"the other copy hangs", true, {false, false}, false, true, Outcome::unanswered, 1},
        {"the bus refuses the name and nobody owns it", true, {false, false}, false, false, Outcome::alone, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t tries = 0;
        int reopenCalls = 0;
        // The four functions are given by position and all return bool, so two in the wrong order
        // would still compile. They are: connected, take the name, ask for reopening, is the name
        // owned.
        const SingleInstance::Bus bus{
            [&] { return c.connected; },
            [&] { return tries < c.owns.size() && c.owns[tries++]; },
            [&] {
                ++reopenCalls;
                return c.answers;
            },
            [&] { return c.owned; },
        };
        EXPECT_EQ(SingleInstance::settle(bus), c.outcome);
        // Every scripted answer must have been used, so giving up before the second try is
        // noticed.
        EXPECT_EQ(tries, c.owns.size());
        EXPECT_EQ(reopenCalls, c.reopenCalls);
    }
}

TEST(SingleInstance, ObjectPathFollowsTheName) {
    EXPECT_EQ(SingleInstance::objectPath(QStringLiteral("com.okrat.VelmoDay")), QStringLiteral("/com/okrat/VelmoDay"));
}

TEST(SingleInstance, WithoutABusTheProcessRunsAlone) {
    int reopened = 0;
    SingleInstance instance(QStringLiteral("com.okrat.VelmoDay"), [&] { ++reopened; });
    // A connection under a name that was never opened is simply not connected, which stands for a
    // session without a bus.
    EXPECT_EQ(instance.claim(QDBusConnection(QStringLiteral("no session bus"))), Outcome::alone);
    EXPECT_EQ(reopened, 0);
}

TEST(SingleInstance, AnswersReopenAtItsPathAndInterface) {
    vorna::test::TempFolder temp;
    vorna::test::PeerBus bus(temp.path());
    ASSERT_TRUE(bus.ready());
    int reopened = 0;
    SingleInstance instance(QStringLiteral("com.okrat.VelmoDay"), [&] { ++reopened; });
    // A direct link has no bus names, so the object is registered by hand rather than through
    // claim(), and the call below leaves the service empty.
    ASSERT_TRUE(bus.server().registerObject(QStringLiteral("/com/okrat/VelmoDay"), &instance,
                                            QDBusConnection::ExportScriptableSlots));

    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString(), QStringLiteral("/com/okrat/VelmoDay"), QString::fromLatin1(SingleInstance::interfaceName),
        QStringLiteral("Reopen"));
    // Both ends live in this process, so a blocking call could hold up the very loop that has to
    // answer it.
    QDBusPendingCall pending = bus.client().asyncCall(call);
    ASSERT_TRUE(vorna::test::eventually([&] { return pending.isFinished(); }));
    EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
    // Waited for separately, so the callback need not have run by the time the reply arrives.
    EXPECT_TRUE(vorna::test::eventually([&] { return reopened == 1; }));
}

}  // namespace
