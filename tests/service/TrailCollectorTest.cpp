// Tests of TrailCollector over a scripted socket source: alerts and their notices, learning, closes, days,
// the ledger, control commands, names and health.
#include "tests/service/TrailCollectorTestKit.h"

#include "VornaCore/nettrail/KnownOwners.h"
#include "tests/support/ScopedVariable.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>

namespace vorna::test {
namespace {

std::string trailOwnerAddress(int owner) { return "1.1." + std::to_string(owner) + ".1"; }

// Each pass brings one owner not met before. Owners 0 to 9 must each give one alert line and one
// notice; owner 10 is the eleventh and goes only into the day's over-cap list.
TEST(TrailCollector, AlertsAfterLearningWithNoticesInTheUsersLanguageUpToTheDailyCap) {
    // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG, so they are unset to let the
    // Russian LANG decide whatever the machine running the test has set.
    ScopedVariable language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt),
        messages("LC_MESSAGES", std::nullopt), lang("LANG", "ru_RU.UTF-8");
    TrailBed bed;
    FakeAgentProcess agent;
    // The ledger has to be in place before the collector starts. Without it learning would begin
    // now, and new owners would be learned silently instead of raising alerts.
    bed.oldLedger();
    TrailCollector collector(bed.options());
    collector.start();
    TrailClient client(collector.controlSocket());
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);

    for (int owner = 0; owner < 11; ++owner) {
        SCOPED_TRACE(owner);
        // The inode ties the two fakes together: the process holds inode 100 + owner and the
        // socket carries the same number, which is how the connection is attributed to the agent.
        bed.holds(agent.pid, 100 + owner);
        bed.sockets->add(trailSocket(owner + 1, trailOwnerAddress(owner).c_str(), 100 + owner));
        collector.poll();
        if (owner < 10) {
            const auto alert = client.next(NetTrailMessage::Kind::alert);
            ASSERT_TRUE(alert && alert->alert);
            EXPECT_EQ(alert->alert->owner, "Owner " + std::to_string(owner));
            EXPECT_EQ(alert->alert->agent, "fake-agent");
            ASSERT_EQ(bed.noticeCount(), static_cast<std::size_t>(owner + 1));
            // The expected text is built from the alert that came over the control socket, so the
            // notice and the line must describe the same event.
            const auto texts = NetTrailText::alert(*alert->alert, "ru");
            const std::lock_guard lock(bed.mutex);
            EXPECT_EQ(bed.notices.back(), std::make_pair(texts.title, texts.body));
        } else {
            // Absence can only be shown by waiting, so this allows 0.3 s for a line that should
            // not come.
            EXPECT_FALSE(client.next(NetTrailMessage::Kind::alert, 0.3)) << "the alert over the cap sends no line";
            EXPECT_EQ(bed.noticeCount(), 10u) << "nor a notification";
        }
    }
    // The ledger is saved at most every 10 s, so the clock moves 11 s to let the poll write the
    // owners gathered since the last save.
    bed.advance(11);
    collector.poll();
    collector.stop();
    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->alerts.size(), 10u);
    ASSERT_EQ(day->alertsOverCap.size(), 1u);
    EXPECT_EQ(day->alertsOverCap[0].owner, "Owner 10");
    const auto ledger = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store));
    ASSERT_TRUE(ledger);
    // Eleven and not ten: the cap limits alerts, while the owner over it still becomes known.
    EXPECT_EQ(ledger->owners.size(), 11u) << "every first-time owner is saved in the ledger";
    EXPECT_TRUE(ledger->valid(NetTrailKey::load(bed.keyFile)->bytes));
}

// There is no old ledger here, so learning starts with the collector. A new owner then produces a
// `learned` line and an entry in the day's learned list, but neither an alert nor a notice.
TEST(TrailCollector, LearnsNewOwnersSilentlyDuringLearning) {
    TrailBed bed;
    FakeAgentProcess agent;
    TrailCollector collector(bed.options());
    collector.start();
    TrailClient client(collector.controlSocket());
    ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);
    bed.holds(agent.pid, 100);
    bed.sockets->add(trailSocket(1, trailOwnerAddress(3).c_str(), 100));
    collector.poll();
    const auto learned = client.next(NetTrailMessage::Kind::learned);
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->owners, std::vector<std::string>{"Owner 3"});
    EXPECT_EQ(bed.noticeCount(), 0u);
    collector.stop();
    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    EXPECT_TRUE(day->alerts.empty());
    EXPECT_EQ(day->learned, std::vector<std::string>{"Owner 3"});
}

// Follows four closes through the polls: one whose event is lost, one announced with final bytes,
// one UDP socket without an address, and one socket that was never polled.
TEST(TrailCollector, ClosesComeFromEventsOrFromTheNextDumpWhenEventsWereLost) {
    TrailBed bed;
    FakeAgentProcess agent;
    TrailCollector collector(bed.options());
    collector.start();
    for (const std::uint64_t inode : {100, 101, 102}) bed.holds(agent.pid, inode);
    bed.sockets->add(trailSocket(1, trailOwnerAddress(1).c_str(), 100));
    bed.sockets->add(trailSocket(2, trailOwnerAddress(2).c_str(), 101));
    // A UDP socket with no remote address makes no owner entry; it is only counted in the
    // session's `udpNoAddress`.
    bed.sockets->add(trailSocket(3, nullptr, 102, IPPROTO_UDP));
    collector.poll();
    // The first poll has already recorded both sockets. The next one must pick up 500 and 50 bytes
    // as the latest values before the closes come.
    bed.sockets->setTx(1, 500);
    bed.sockets->setTx(2, 50);
    collector.poll();
    bed.sockets->close(1, std::nullopt, true);  // lost: the last bytes seen stand
    // The event's own total replaces the last polled one, so Owner 2 ends at 700 and not at 50 or
    // 750.
    bed.sockets->close(2, 700);                 // announced with its final bytes
    bed.sockets->close(3, std::nullopt);
    // No poll has met cookie 99, so it adds nothing to a session and shows up only as the one
    // close counted in the health detail.
    bed.sockets->close(99, 1);                  // a socket never seen
    collector.poll();
    // The clock moves a full health interval so that the next poll refreshes the detail lines with
    // that count.
    bed.advance(TrailCollector::healthEvery);
    collector.poll();
    const auto health = collector.health();
    collector.stop();

    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    ASSERT_EQ(day->sessions.size(), 1u);
    const auto& session = day->sessions.begin()->second;
    EXPECT_EQ(session.session.agent, "fake-agent");
    EXPECT_EQ(session.session.pid, agent.pid);
    EXPECT_EQ(session.session.folder, std::filesystem::canonical(agent.folder.path()).string());
    EXPECT_EQ(session.entries.at("o:Owner 1").tx, 500u);
    EXPECT_EQ(session.entries.at("o:Owner 2").tx, 700u);
    EXPECT_EQ(session.udpNoAddress, 1);
    EXPECT_NE(std::find(health.detail.begin(), health.detail.end(), "1 closes of connections never seen (any user)"),
              health.detail.end());
}

// Five events arrive for sockets that are not in the dump. Only the user's own TCP connections
// that have not been counted before may be recorded, and they go to a session named "unattributed"
// because no process can be found for them.
TEST(TrailCollector, ClosesOfTheUsersConnectionsNoPollSawAreRecordedUnattributedAndAlert) {
    TrailBed bed;
    bed.oldLedger();
    TrailCollector collector(bed.options());
    collector.start();
    TrailClient client(collector.controlSocket());
    ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);
    FakeAgentProcess agent;
    bed.holds(agent.pid, 100);
    bed.sockets->add(trailSocket(1, trailOwnerAddress(1).c_str(), 100));
    collector.poll();
    // Taking the alert for Owner 1 off the line here keeps it from being mistaken for the one
    // expected later.
    ASSERT_TRUE(client.next(NetTrailMessage::Kind::alert));
    bed.sockets->close(1, std::nullopt, true);
    collector.poll();
    collector.poll();  // lost: the last bytes seen stand

    // Inode 0 stands for a socket that is already closed, so no process can be matched to it.
    auto quick = trailSocket(10, trailOwnerAddress(4).c_str(), 0);
    quick.rxBytes = 1000;
    quick.txBytes = 300;
    auto otherUser = trailSocket(11, trailOwnerAddress(5).c_str(), 0);
    // Any uid other than the collector's own will do; this close must leave no trace in the user's
    // day.
    otherUser.uid = ::geteuid() + 1;
    auto datagram = trailSocket(12, trailOwnerAddress(6).c_str(), 0, IPPROTO_UDP);
    auto late = trailSocket(1, trailOwnerAddress(1).c_str(), 0);  // the lost socket's event, after all
    // A second connection to Owner 4 under a new cookie. It adds to the same entry, but raises no
    // second alert because the owner is known by then.
    auto again = trailSocket(13, trailOwnerAddress(4).c_str(), 0);
    again.txBytes = 5;
    for (const auto& event : {quick, otherUser, datagram, late, again}) bed.sockets->announce(event);
    collector.poll();
    const auto alert = client.next(NetTrailMessage::Kind::alert);
    ASSERT_TRUE(alert && alert->alert);
    EXPECT_EQ(alert->alert->owner, "Owner 4");
    EXPECT_EQ(alert->alert->agent, "unattributed");
    // One notice for Owner 1 and one for Owner 4.
    EXPECT_EQ(bed.noticeCount(), 2u);
    EXPECT_FALSE(client.next(NetTrailMessage::Kind::alert, 0.3)) << "another user's and a datagram socket's closes";
    collector.stop();

    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    // The agent's session and the unattributed one; the other user's close and the datagram's must
    // not open a third.
    ASSERT_EQ(day->sessions.size(), 2u);
    ASSERT_TRUE(day->sessions.contains("unattributed-0-0"));
    const auto& unattributed = day->sessions.at("unattributed-0-0");
    EXPECT_EQ(unattributed.session.agent, "unattributed");
    ASSERT_EQ(unattributed.entries.size(), 1u);
    const auto& entry = unattributed.entries.at("o:Owner 4");
    // Cookies 10 and 13 make two connections, and their sent bytes add up: 300 + 5 = 305. Cookie
    // 13 brings no received bytes, so that sum stays at 1000.
    EXPECT_EQ(entry.connections, 2);
    EXPECT_EQ(entry.rx, 1000u);
    EXPECT_EQ(entry.tx, 305u);
    EXPECT_EQ(entry.asn, 64504u);
    EXPECT_EQ(entry.newOwner, true);
    EXPECT_EQ(entry.first, bed.start);
    EXPECT_EQ(day->other.connections, 0);
    // One connection of the agent plus two unattributed ones. Counting cookie 1 again on its late
    // event would make it 4. The sum also relies on the agent's session coming first in the map.
    EXPECT_EQ(day->sessions.begin()->second.connections() + unattributed.connections(), 3)
        << "the lost socket's late event is not a second connection";
    const auto ledger = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store));
    ASSERT_TRUE(ledger);
    EXPECT_TRUE(ledger->owners.contains("Owner 4"));
}

// Run one after another, 2000 reloads of 20 ms each would take at least 40 s. The test shows that
// waiting reloads are merged and that a poll does not have to sit through them.
TEST(TrailCollector, AFloodOfReloadsNeitherQueuesUpNorHoldsBackThePolls) {
    TrailBed bed;
    // Atomic because the table may be loaded on another thread than the one that reads the count
    // here.
    std::atomic<int> tables{0};
    auto options = bed.options();
    options.ownerTable = [&] {
        ++tables;
        ::usleep(20'000);  // what a real table takes to load, roughly
        return bed.table;
    };
    TrailCollector collector(options);
    collector.start();
    // Loads made by the start itself are subtracted below, so that only those caused by the
    // commands are counted.
    const int atStart = tables.load();
    TrailClient client(collector.controlSocket());
    ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);
    std::string flood;
    for (int i = 0; i < 2000; ++i) flood += "reload\n";
    // The last newline is cut off because the other calls to `send` also pass their command
    // without one.
    client.send(flood.substr(0, flood.size() - 1));
    // The first answer shows that the commands have reached the collector, so the poll timed next
    // runs against a real flood.
    ASSERT_TRUE(client.next(NetTrailMessage::Kind::health));
    const auto before = std::chrono::steady_clock::now();
    collector.poll();
    const auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(waitUntil([&] { return collector.health().collector == NetTrailHealth::State::ok; }));
    EXPECT_LT(waited, std::chrono::milliseconds(1000)) << "a poll waits for no pile of reloads";
    ::usleep(300'000);
    // The bound sits far below 2000 but leaves room for a reload that had finished before the rest
    // of the commands arrived.
    EXPECT_LE(tables.load() - atStart, 3) << "one reload runs and one waits; the rest are the same one";
    // The lower bound keeps the test from passing when the commands were simply dropped.
    EXPECT_GE(tables.load() - atStart, 1);
    collector.stop();
}

// Starts 30 s before midnight with three older day files, then steps over midnight. The finished
// day must be written without waiting for a stop, and the limit for old files moves on by one day.
TEST(TrailCollector, MidnightWritesTheFinishedDayAndPrunesPastThirtyDays) {
    TrailBed bed;
    // 1'800'000'000 is 08:00:00 UTC, so 16 hours more is midnight, and 30 s less gives 23:59:30.
    bed.start = Date::fromSince1970(1'800'000'000 + 16 * 3600 - 30);  // 2027-01-15 23:59:30 UTC
    const auto days = NetTrailFiles::days(bed.store);
    for (const char* name : {"2026-12-16", "2026-12-17", "2026-12-18"}) {
        // All three files get the same start time, 40 days back, and differ only in their date.
        // Which of them goes must therefore follow from the date.
        ASSERT_TRUE(NetTrailFiles::write(NetTrailDay(name, bed.start - 40 * 86'400), *NetTrailFiles::day(name, days), bed.store));
    }
    FakeAgentProcess agent;
    TrailCollector collector(bed.options());
    collector.start();
    bed.holds(agent.pid, 100);
    bed.sockets->add(trailSocket(1, trailOwnerAddress(1).c_str(), 100));
    collector.poll();
    EXPECT_FALSE(bed.day("2026-12-16")) << "30 days before today goes at the start";
    EXPECT_TRUE(bed.day("2026-12-17")) << "30 days before 2027-01-16 goes only once that day begins";
    // From 23:59:30, 40 s lead to 00:00:10 on the 16th. 2026-12-17 is then 30 days back and goes;
    // 2026-12-18 is 29 days back and stays.
    bed.advance(40);
    collector.poll();
    const auto finished = bed.day("2027-01-15");
    ASSERT_TRUE(finished) << "the finished day is written at once";
    EXPECT_EQ(finished->sessions.size(), 1u);
    EXPECT_FALSE(bed.day("2026-12-17"));
    EXPECT_TRUE(bed.day("2026-12-18"));
    collector.stop();
    const auto next = bed.day("2027-01-16");
    ASSERT_TRUE(next);
    // The socket is still open, but its session was recorded on the 15th and is not carried into
    // the new day.
    EXPECT_TRUE(next->sessions.empty());
}

TEST(TrailCollector, FirstRunMakesTheKeyAndASignedLedgerWithItsCopy) {
    TrailBed bed;
    {
        // There is no call to `stop`, so what is checked below has to be on disk once the
        // collector has started and been destroyed.
        TrailCollector collector(bed.options());
        collector.start();
    }
    struct stat status {};
    ASSERT_EQ(::stat(bed.keyFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto key = NetTrailKey::load(bed.keyFile);
    ASSERT_TRUE(key);
    // The collector has to have made the key itself, so this load finds an existing one.
    EXPECT_FALSE(key->made);
    for (const auto& file : {NetTrailFiles::known(bed.store), NetTrailFiles::knownCopy(bed.store)}) {
        const auto ledger = NetTrailFiles::read<KnownOwners>(file);
        ASSERT_TRUE(ledger) << file;
        EXPECT_TRUE(ledger->valid(key->bytes));
        EXPECT_EQ(ledger->learningSince, bed.start) << "no ledger and no days: learning starts now";
    }
}

// Walks one ledger through three states in order: changed by command, restored from its copy, and
// rebuilt under a new key. Each part relies on the files the one before it left behind.
TEST(TrailCollector, ControlCommandsChangeTheLedgerAndAreAnsweredWithHealth) {
    TrailBed bed;
    TrailCollector collector(bed.options());
    collector.start();
    TrailClient client(collector.controlSocket());
    ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);
    client.send("expect Example Networks");
    // No kind is given, so the very next line has to be the answer; an unrelated line in between
    // would fail the test.
    const auto answer = client.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, NetTrailMessage::Kind::health);
    EXPECT_TRUE(answer->health);
    // Saved at most every 10 s: the start saved it a moment ago.
    bed.advance(11);
    collector.poll();
    // Kept until the end, where the key made after the removal must differ from it.
    const auto key = NetTrailKey::load(bed.keyFile)->bytes;
    for (const auto& file : {NetTrailFiles::known(bed.store), NetTrailFiles::knownCopy(bed.store)}) {
        const auto ledger = NetTrailFiles::read<KnownOwners>(file);
        ASSERT_TRUE(ledger) << file;
        EXPECT_EQ(ledger->expected, std::vector<std::string>{"Example Networks"});
        EXPECT_TRUE(ledger->valid(key));
    }

    // A ledger changed behind the trail's back is told on the next reload; its valid copy is used.
    auto text = Files::read(NetTrailFiles::known(bed.store)).value();
    // Swaps the seven letters of "Example" for "Changed", giving "Changed Networks". The file
    // stays well-formed JSON, so only the signature can show the change. The copy is left alone
    // and can restore it.
    text.replace(text.find("Example Networks"), 7, "Changed");
    ASSERT_TRUE(Files::atomicWrite(NetTrailFiles::known(bed.store), text, 0600));
    client.send("reload");
    EXPECT_TRUE(client.next(NetTrailMessage::Kind::tampered));
    EXPECT_TRUE(client.next(NetTrailMessage::Kind::health));
    // Reads the main file and not the copy, to show that the restored ledger was also written
    // back.
    const auto restored = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->expected, std::vector<std::string>{"Example Networks"});

    // A removed key: a new one, "tampered", and a ledger rebuilt under it; the expected list of a ledger that
    // can no longer be checked is not carried over.
    std::filesystem::remove(bed.keyFile);
    client.send("reload");
    EXPECT_TRUE(client.next(NetTrailMessage::Kind::tampered));
    EXPECT_TRUE(client.next(NetTrailMessage::Kind::health));
    const auto newKey = NetTrailKey::load(bed.keyFile);
    ASSERT_TRUE(newKey);
    EXPECT_NE(newKey->bytes, key);
    const auto rebuilt = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store));
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->valid(newKey->bytes));
    // Neither file can be verified under the new key, so "Example Networks" must be given again by
    // the user.
    EXPECT_TRUE(rebuilt->expected.empty());
    // Three days of 86'400 s before the bed's start. Learning that began again now would silence
    // the alerts for new owners.
    EXPECT_EQ(rebuilt->learningSince, bed.start - 86'400 * 3) << "the trail's switching on, never now";
}

TEST(TrailCollector, NamesFromTheListAndFromTheResolverMonitor) {
    TrailBed bed;
    FakeAgentProcess agent;
    TrailCollector collector(bed.options());
    collector.start();
    bed.holds(agent.pid, 100);
    // Names are loaded while the collector runs, so the test polls until they are in use. The
    // connection is added only afterwards, as it is meant to meet a name that is already known.
    ASSERT_TRUE(waitUntil([&] {
        collector.poll();
        return collector.health().names == NetTrailHealth::State::learning;
    })) << "the list alone feeds the names";
    bed.sockets->add(trailSocket(1, "1.1.5.1", 100));
    collector.poll();
    collector.stop();
    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    ASSERT_EQ(day->sessions.size(), 1u);
    // The prefix "n:" marks an entry keyed by name. Had the list not matched the address, the
    // entry would be keyed by owner, as in "o:Owner 1" in the tests above.
    EXPECT_TRUE(day->sessions.begin()->second.entries.contains("n:api.example.com"));
    const auto names = NetTrailFiles::read<NameDictionary>(NetTrailFiles::names(bed.store));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->addresses.at("api.example.com"), std::vector<std::string>{"1.1.5.1"});
}

/// A resolver monitor on a UNIX socket that answers the subscription with one name and then holds the line.
class TrailFakeMonitor {
public:
    // Binding and listening happen in the constructor, before the thread starts, so a collector
    // started afterwards can connect at once. The thread serves one client only.
    TrailFakeMonitor(const std::filesystem::path& path, std::string replies) : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is left out of the copy, so the path always ends in
        // a null byte.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        thread_ = std::thread([this, replies = std::move(replies)] {
            UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
            if (!client) return;
            char byte = 1;
            // Reads up to the null byte that ends the request, one byte at a time, so the reply is
            // not sent before the subscription is complete. `byte` starts at 1 to let the loop
            // begin.
            while (byte != '\0' && ::recv(client.get(), &byte, 1, 0) == 1) {
            }
            (void)::send(client.get(), replies.data(), replies.size(), MSG_NOSIGNAL);
            char rest;
            // Holds the connection open until the other side hangs up, since the names count as ok
            // only while the monitor is connected.
            while (::recv(client.get(), &rest, 1, 0) > 0) {
            }
        });
    }
    ~TrailFakeMonitor() {
        // The collector has gone by now, so a served client has hung up.
        ::shutdown(listener_.get(), SHUT_RDWR);
        // The thread uses `listener_`, so it has to end before the members are destroyed. The
        // shutdown above wakes it if it is still waiting in `accept`.
        thread_.join();
    }

private:
    UniqueFd listener_;
    std::thread thread_;
};

TEST(TrailCollector, ANameFromTheResolverMonitorNamesTheNextConnection) {
    TrailBed bed;
    // Two messages, each ended by a null byte: the ready notice, then an answer that gives
    // mon.example.net the address 1.1.6.1. The first literal is made a `std::string` so that `+
    // '\0'` appends a character and does not move a pointer.
    const std::string replies =
        std::string(R"({"parameters":{"ready":true},"continues":true})") + '\0' +
        R"({"parameters":{"state":"success","question":[{"class":1,"type":1,"name":"mon.example.net"}],"answer":[)"
        R"({"rr":{"key":{"class":1,"type":1,"name":"mon.example.net"},"address":[1,1,6,1]},"raw":"AAAA","ifindex":2}]},)"
        R"("continues":true})" + '\0';
    // Declared before the collector and so destroyed after it. In the other order the destructor
    // would wait for a client that has not hung up.
    TrailFakeMonitor monitor(bed.monitorSocket, replies);
    FakeAgentProcess agent;
    TrailCollector collector(bed.options());
    collector.start();
    bed.holds(agent.pid, 100);
    ASSERT_TRUE(waitUntil([&] {
        // The clock moves a names interval on every try, because the dictionary read below is
        // written out only from time to time.
        bed.advance(TrailCollector::namesEvery);
        collector.poll();
        const auto names = NetTrailFiles::read<NameDictionary>(NetTrailFiles::names(bed.store));
        return names && names->addresses.contains("mon.example.net") &&
               collector.health().names == NetTrailHealth::State::ok;
    })) << "the monitor's names reach the matcher, and the names are ok while it is connected";
    // Added only once the name is known, so this connection has to be entered under it and not
    // under its owner.
    bed.sockets->add(trailSocket(1, "1.1.6.1", 100));
    collector.poll();
    collector.stop();
    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    ASSERT_EQ(day->sessions.size(), 1u);
    EXPECT_TRUE(day->sessions.begin()->second.entries.contains("n:mon.example.net"));
}

// Each case breaks one source before the collector is built and expects only the matching state to
// change. Refused events merely degrade the collector, since dumps still work, while a failed dump
// makes it unavailable.
TEST(TrailCollector, HealthStatesOverScriptedSources) {
    struct Case {
        const char* name;
        std::function<void(TrailBed&)> setUp;
        NetTrailHealth::State collector, names, attribution;
        // The error number behind a refused privilege, such as EPERM for the events or ENOENT for
        // a missing proc folder; 0 when there was none. A failed dump also leaves it at 0.
        std::int64_t privcheck;
    };
    using State = NetTrailHealth::State;
    const std::vector<Case> cases = {
        {"all working", [](TrailBed&) {}, State::ok, State::learning, State::ok, 0},
        {"events refused", [](TrailBed& bed) { bed.sockets->eventsRefused = EPERM; }, State::degraded, State::learning,
         State::ok, EPERM},
        {"no dump", [](TrailBed& bed) { bed.sockets->dumpFails = true; }, State::unavailable, State::learning, State::ok,
         0},
        {"no names", [](TrailBed& bed) { bed.nameList.reset(); }, State::ok, State::unavailable, State::ok, 0},
        {"descriptors unreadable",
         [](TrailBed& bed) { std::filesystem::remove_all(bed.procRoot / "proc"); }, State::ok, State::learning,
         State::unavailable, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrailBed bed;
        c.setUp(bed);
        TrailCollector collector(bed.options());
        EXPECT_EQ(collector.health().collector, State::starting);
        collector.start();
        // The names reach their state some time after the start, so this polls until they do; the
        // other states are checked only then.
        const bool settled = waitUntil([&] {
            collector.poll();
            return collector.health().names == c.names;
        });
        EXPECT_TRUE(settled);
        const auto health = collector.health();
        EXPECT_EQ(health.collector, c.collector);
        EXPECT_EQ(health.attribution, c.attribution);
        EXPECT_EQ(health.privcheck, c.privcheck);
        EXPECT_EQ(NetTrailHealth::load(bed.store), health) << "every change of state is written";
        collector.stop();
        // Stopping must overwrite the file, or a reader would go on seeing the last running state
        // of a collector that has ended.
        const auto off = NetTrailHealth::load(bed.store);
        ASSERT_TRUE(off);
        EXPECT_EQ(off->collector, State::off);
        EXPECT_EQ(off->names, State::off);
        EXPECT_EQ(off->attribution, State::off);
    }
}

TEST(TrailCollector, HealthIsRewrittenWithinSixtySeconds) {
    TrailBed bed;
    TrailCollector collector(bed.options());
    collector.start();
    collector.poll();
    const auto first = NetTrailHealth::load(bed.store);
    ASSERT_TRUE(first);
    // 30 s is within the interval, so the file keeps its time. The 31 s added below make 61, just
    // past the sixty, and the file must then carry the bed's current time although no state has
    // changed.
    bed.advance(30);
    collector.poll();
    EXPECT_EQ(NetTrailHealth::load(bed.store)->updated, first->updated) << "unchanged states wait";
    bed.advance(31);
    collector.poll();
    EXPECT_EQ(NetTrailHealth::load(bed.store)->updated, bed.now());
}

}  // namespace
}  // namespace vorna::test
