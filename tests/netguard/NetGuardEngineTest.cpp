// NetGuardEngine: scripted scenarios on a manual clock, each step followed by the events and state it must give.
#include "VornaCore/netguard/NetGuardEngine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace vorna;

/// One step: `op` is "ok A", "failed A", "portal A", "absent A" (a probe result), "present A" or "gone A"
/// (presence), "woke", "start W", "pin A", "unpin", "decide" or "due". `result` is what a decide gives
/// ("failover A>B failed; back B>A", "" for none) or what a due gives ("A B"). `checks` are space-separated:
/// "A=suspect" (health), "A#3" (failures), "active=A" or "active=-", "down" or "!down".
struct EngineStep {
    // Seconds on the scenario's clock. Steps run in the order listed, not sorted by time: some
    // scenarios record A at 1, 2 and 3 and then B at 1, 2 and 3.
    double at;
    std::string op;
    // Compared for "decide" and "due" alone; on other steps it has no effect.
    std::string result = "";
    // Looked at after the step has run.
    std::string checks = "";
};

// One engine's life from a fresh start: the links in order of preference, a change to the default
// configuration, and the steps to play.
struct EngineScenario {
    std::string name;
    std::string links;  ///< "A B M*": M is metered
    // May be empty; otherwise it is called once the links are filled in, so it can change them
    // too.
    std::function<void(NetGuardConfig&)> tune;
    std::vector<EngineStep> steps;
};

// Turns events into the text that a step's `result` holds. A missing link becomes "-", so an
// allDown with no active link reads "allDown ->-" and a return from it "restored ->A".
std::string describe(const std::vector<NetGuardEvent>& events) {
    std::string text;
    for (const auto& event : events) {
        if (!text.empty()) text += "; ";
        text += std::string(caseName(event.kind)) + " " + event.from.value_or("-") + ">" + event.to.value_or("-");
        if (event.why) text += " " + std::string(caseName(*event.why));
    }
    return text;
}

// Runs of blanks count as one separator, and an empty text gives no words, so a step without
// checks checks nothing.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string word; in >> word;) all.push_back(word);
    return all;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : " ") + id;
    return text;
}

// Enables the guard and every link named, in the order given. "A M*" becomes A, not metered, and
// M, metered.
NetGuardConfig scenarioConfig(const EngineScenario& scenario) {
    NetGuardConfig config;
    config.enabled = true;
    for (auto id : words(scenario.links)) {
        const bool metered = id.ends_with('*');
        // The star marks the link and is not part of its id, so it goes before the id is stored.
        if (metered) id.pop_back();
        config.links.push_back({id, true, metered});
    }
    if (scenario.tune) scenario.tune(config);
    return config;
}

// The order of the branches matters: "active=A" also contains "=", and would be looked up as a
// link called "active" if the general case came first.
void check(const NetGuardEngine& engine, const std::string& checks, const std::string& where) {
    for (const auto& token : words(checks)) {
        if (token == "down" || token == "!down") {
            EXPECT_EQ(engine.everythingDown(), token == "down") << where;
        } else if (token.starts_with("active=")) {
            // 7 is the length of "active="; "-" stands for no active link.
            EXPECT_EQ(engine.active().value_or("-"), token.substr(7)) << where;
        } else if (const auto equals = token.find('='); equals != std::string::npos) {
            const auto state = engine.states().find(token.substr(0, equals));
            // Leaves this function when the link has no state, before the iterator is
            // dereferenced.
            ASSERT_NE(state, engine.states().end()) << where << " " << token;
            EXPECT_EQ(caseName(state->second.health), token.substr(equals + 1)) << where;
        } else if (const auto hash = token.find('#'); hash != std::string::npos) {
            const auto state = engine.states().find(token.substr(0, hash));
            ASSERT_NE(state, engine.states().end()) << where << " " << token;
            EXPECT_EQ(state->second.failures, std::stoll(token.substr(hash + 1))) << where;
        } else {
            // A misspelt check fails the test instead of being passed over.
            FAIL() << "unknown check " << token;
        }
    }
}

// Plays the steps on one engine, so each starts from the state the earlier ones left. `where`
// names the scenario, time and operation in a failure message, since the steps share the same few
// lines here.
void play(const EngineScenario& scenario) {
    NetGuardEngine engine(scenarioConfig(scenario));
    const Date epoch = Date::fromSince2001(800000000);
    for (const auto& step : scenario.steps) {
        std::ostringstream where;
        where << scenario.name << " at " << step.at << ": " << step.op;
        const auto op = words(step.op);
        const std::string& verb = op.at(0);
        const std::string id = op.size() > 1 ? op[1] : "";
        // The engine takes both a running time and a calendar date; deriving the date from the
        // same `at` keeps the two in step.
        const Date date = epoch + step.at;
        if (verb == "decide") {
            EXPECT_EQ(describe(engine.decide(step.at, date)), step.result) << where.str();
        } else if (verb == "due") {
            EXPECT_EQ(joined(engine.due(step.at)), step.result) << where.str();
        } else if (verb == "woke") {
            engine.woke(step.at);
        } else if (verb == "start") {
            // For "start" the second word is a length in seconds, not a link: "start 60" opens a
            // window of 60 s.
            engine.starting(step.at, std::stod(id));
        } else if (verb == "present" || verb == "gone") {
            engine.presence(id, verb == "present", step.at);
        } else if (verb == "pin" || verb == "unpin") {
            // A pin changes the configuration in force, so it starts from the engine's own copy
            // and leaves the other fields alone.
            NetGuardConfig config = engine.config();
            config.pinned = verb == "pin" ? std::optional<std::string>(id) : std::nullopt;
            engine.update(config);
        } else {
            const std::map<std::string, NetGuardResult> results{{"ok", NetGuardResult::ok},
                                                                {"failed", NetGuardResult::failed},
                                                                {"portal", NetGuardResult::portal},
                                                                {"absent", NetGuardResult::absent}};
            // at() throws for an unknown verb, so a mistyped operation stops the test.
            engine.record(id, results.at(verb), step.at);
        }
        check(engine, step.checks, where.str());
    }
}

// Keeps a better link that recovers from taking over in scenarios that are about something else.
const auto noReturn = [](NetGuardConfig& config) { config.autoReturn = false; };

// The times sit on both sides of a limit. With the default of 3 failures, a link is suspect at 1
// and 2 and down at 3. After a wake at 10 a failure at 29.9 is not counted and one at 30 is, a
// grace of 20 s. A return needs 6 good probes and 60 s since the first of them: with the first at
// 10, the decision at 69.9 stays on B and the one at 70 goes back to A.
TEST(NetGuardEngine, Scenarios) {
    // In the penalty scenario A is left at 3 and B at 103. At 103 A was left 100 s ago, so C is
    // chosen although A comes first; at 106 both A and B were left recently, and the order decides
    // again, for A. The first choice of a link gives no event, which is why an opening "decide"
    // expects "" and checks "active=A".
    const EngineScenario scenarios[] = {
        {"suspect, then down at the third failure, then failover to the first ok link", "A B C", {}, {
            {0, "ok A"}, {0, "failed B", "", "B=suspect B#1"}, {0, "ok C"},
            {0, "decide", "", "active=A"},
            {1.9, "due", ""}, {2, "due", "B"},  // a suspect link every 2 s while the active one is ok
            {2, "failed A", "", "A=suspect A#1"},
            {3, "due", "B C"},  // the active link is not ok: every link every 2 s
            {4, "failed A", "", "A=suspect A#2"},
            {4, "decide", "", "active=A"},
            {6, "failed A", "", "A=down A#3"},
            {6, "decide", "failover A>C failed", "active=C"},
        }},
        {"a portal at once, failures jumping to the limit", "A B", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide", "", "active=A"},
            {1, "portal A", "", "A=portal A#3"},
            {1, "decide", "failover A>B portal", "active=B"},
        }},
        {"failures in the grace after a wake do not count", "A B", {}, {
            {0, "ok A"}, {0, "failed A", "", "A=suspect A#1"},
            {10, "woke"}, {10, "due", "A B"},
            {15, "failed A", "", "A=unknown A#0"},
            {29.9, "failed A", "", "A=unknown A#0"},
            {30, "failed A", "", "A=suspect A#1"},
        }},
        {"a failure just after a return from absent falls in its own grace", "A B", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide", "", "active=A"},
            {1, "gone A", "", "A=absent A#3"},
            {1, "decide", "failover A>B absent", "active=B"},
            {4, "present A"}, {4, "due", "A"},
            {6, "failed A", "", "A=unknown A#3"},
            {25.9, "failed A", "", "A=unknown A#3"},
            {26, "failed A", "", "A=down A#4"},
        }},
        {"absence inside and after the starting window", "A B", {}, {
            {0, "start 60"},
            {10, "gone A", "", "A=unknown A#0"},
            {59.9, "absent A", "", "A=unknown"},
            {60, "gone A", "", "A=absent A#3"},
        }},
        {"the penalty: the second ok link when the first was left 100 s ago; the first when both were left",
         "A B C", noReturn, {
            {0, "ok A"}, {0, "ok B"}, {0, "ok C"}, {0, "decide", "", "active=A"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"}, {3, "decide", "failover A>B failed"},
            {50, "ok A"}, {50, "ok C"},
            {101, "failed B"}, {102, "failed B"}, {103, "failed B"},
            {103, "decide", "failover B>C failed", "active=C"},
            {104, "ok B"},
            {104, "failed C"}, {105, "failed C"}, {106, "failed C"},
            {106, "decide", "failover C>A failed", "active=A"},
        }},
        {"no failover and no allDown while the other links are unknown", "A B", {}, {
            {0, "ok A"}, {0, "decide", "", "active=A"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"},
            {3, "decide", "", "active=A !down"},
            {4, "ok B"}, {4, "decide", "failover A>B failed", "active=B"},
        }},
        {"the return after six good probes and the hold", "A B", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"}, {3, "decide", "failover A>B failed"},
            {10, "ok A"}, {15, "ok A"}, {20, "ok A"}, {25, "ok A"}, {30, "ok A"},
            {69.9, "decide", "", "active=B"},  // five good probes: not yet, however long
            {70, "ok A"}, {70, "decide", "back B>A", "active=A"},
        }},
        {"the hold counted from the first good probe of the run", "A B", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"}, {3, "decide", "failover A>B failed"},
            {10, "ok A"}, {11, "ok A"}, {12, "ok A"}, {13, "ok A"}, {14, "ok A"}, {15, "ok A"},
            {69.9, "decide", "", "active=B"},
            {70, "decide", "back B>A", "active=A"},
        }},
        {"no return with autoReturn off", "A B", noReturn, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"}, {3, "decide", "failover A>B failed"},
            {10, "ok A"}, {11, "ok A"}, {12, "ok A"}, {13, "ok A"}, {14, "ok A"}, {15, "ok A"},
            {1000, "decide", "", "active=B"},
        }},
        {"no return to a link placed after the active one", "A B", {}, {
            {0, "ok A"}, {0, "decide", "", "active=A"},
            {1, "ok B"}, {2, "ok B"}, {3, "ok B"}, {4, "ok B"}, {5, "ok B"}, {6, "ok B"}, {7, "ok B"},
            {500, "decide", "", "active=A"},
        }},
        {"a pin holds a down link; unpinning lets the next decision fail over", "A B", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide", "", "active=A"},
            {1, "pin B"}, {1, "decide", "manual A>B", "active=B"},
            {2, "pin A"}, {2, "decide", "manual B>A", "active=A"},
            {3, "failed A"}, {4, "failed A"}, {5, "failed A", "", "A=down"},
            {5, "decide", "", "active=A"},
            {7, "due", "B"},  // a pin is no hurry: each link at its own period
            {8, "unpin"}, {8, "decide", "failover A>B failed", "active=B"},
        }},
        {"allDown no earlier than grace after the starting window, and once", "A B", {}, {
            {0, "start 60"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"},
            {1, "failed B"}, {2, "failed B"}, {3, "failed B"},
            {3, "decide", "", "active=- !down"},
            {59.9, "decide", "", "!down"},
            {60, "decide", "allDown ->-", "active=- down"},
            {61, "decide", "", "down"},
        }},
        {"after allDown the active link ok again is restored", "A B", {}, {
            {0, "ok A"}, {0, "decide"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"},
            {1, "failed B"}, {2, "failed B"}, {3, "failed B"},
            {3, "decide", "allDown A>-", "active=A down"},
            {4, "decide", "", "down"},
            {5, "ok A"}, {5, "decide", "restored ->A", "active=A !down"},
        }},
        {"after allDown another link ok is a failover, not restored", "A B", {}, {
            {0, "ok A"}, {0, "decide"},
            {1, "failed A"}, {2, "failed A"}, {3, "failed A"},
            {1, "failed B"}, {2, "failed B"}, {3, "failed B"},
            {3, "decide", "allDown A>-", "down"},
            {5, "ok B"}, {5, "decide", "failover A>B failed", "active=B !down"},
        }},
        {"every link due after a wake", "A B", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "decide"},
            {1, "due", ""},
            {2, "woke"}, {2, "due", "A B"},
        }},
        {"a metered link behind the active one every 300 s", "A M*", {}, {
            {0, "ok A"}, {0, "ok M"}, {0, "decide", "", "active=A"},
            {295, "ok A"},
            {299.9, "due", ""}, {300, "due", "A M"},
        }},
        {"a metered link in front of the active one every 5 s", "M* A", noReturn, {
            {0, "failed M"}, {0.5, "failed M"}, {1, "failed M"}, {1, "ok A"},
            {1, "decide", "", "active=A"},
            {10, "ok M"}, {10, "ok A"},
            {14.9, "due", ""}, {15, "due", "M A"},
        }},
        {"an active metered link every 30 s", "M* A", {}, {
            {0, "ok M"}, {0, "ok A"}, {0, "decide", "", "active=M"},
            {25, "ok A"},
            {29.9, "due", ""}, {30, "due", "M A"},
        }},
        {"a metered standby link probed once with a standby period of 0", "A M*",
         [](NetGuardConfig& config) { config.meteredStandbyInterval = 0; }, {
            {0, "due", "A M"},
            {0, "ok A"}, {0, "ok M"}, {0, "decide", "", "active=A"},
            {1000, "due", "A"},
        }},
        {"every link every 2 s while no link is active", "A B M*", {}, {
            {0, "ok A"}, {0, "ok B"}, {0, "ok M"},
            {1.9, "due", ""}, {2, "due", "A B M"},
        }},
    };
    // Each scenario gets an engine of its own, so their order does not matter.
    for (const auto& scenario : scenarios) play(scenario);
}

/// The active one of links A and B fails at once at `at` while the other is ok: one failover.
void pingPong(NetGuardEngine& engine, double at) {
    // Needs an active link, so a decision must have chosen one before the first call. Afterwards
    // the other link is active, and the next call goes the opposite way.
    const std::string active = *engine.active();
    const std::string other = active == "A" ? "B" : "A";
    engine.record(other, NetGuardResult::ok, at);
    // A portal result takes the failures straight to the limit, so one probe is enough to leave
    // the link.
    engine.record(active, NetGuardResult::portal, at);
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(describe(engine.decide(at, Date{at})), "failover " + active + ">" + other + " portal");
}

TEST(NetGuardEngine, TheReturnHoldGrowsWhileLinksFlap) {
    // Just the links matter here; the name, the change and the steps are empty.
    NetGuardConfig config = scenarioConfig({"", "A B", {}, {}});
    NetGuardEngine engine(config);
    // This probe and the decision after it make A active, which pingPong() relies on.
    engine.record("A", NetGuardResult::ok, 0);
    (void)engine.decide(0, Date{0});
    pingPong(engine, 100);
    pingPong(engine, 200);
    // Two failovers, at 100 and 200, leave the hold at its base of 60 s.
    EXPECT_EQ(engine.returnHold(300), 60);
    pingPong(engine, 300);
    EXPECT_EQ(engine.returnHold(300), 180);  // three failovers in ten minutes
    // At 700 the failover at 100 is 600 s old and no longer counts, leaving two. Asking about a
    // later time must not discard history: the one at 100 is needed again for the five counted at
    // 500.
    EXPECT_EQ(engine.returnHold(700), 60);   // the first has aged out of the window
    pingPong(engine, 400);
    pingPong(engine, 500);
    EXPECT_EQ(engine.returnHold(500), 600);  // five in ten minutes
    pingPong(engine, 1250);
    EXPECT_EQ(engine.returnHold(1250), 600);  // six in thirty minutes, two of them in the last ten
    // At 1950 the failover at 100 is more than thirty minutes old, so five remain of the six, and
    // the latest, at 1250, is more than ten minutes old.
    EXPECT_EQ(engine.returnHold(1950), 60);

    // The decision itself uses the longer hold: after three failovers a return needs 180 s.
    NetGuardEngine flapping(config);
    flapping.record("A", NetGuardResult::ok, 0);
    (void)flapping.decide(0, Date{0});
    // Three calls starting from A go to B, back to A and to B again, so A is the preferred link
    // waiting to return.
    pingPong(flapping, 10);
    pingPong(flapping, 20);
    pingPong(flapping, 30);  // now on B
    // Probes at 40 to 45 meet the 6 successes needed, so the hold alone decides. It runs from the
    // first of them: 40 + 180 = 220.
    for (int probe = 0; probe < 6; ++probe) flapping.record("A", NetGuardResult::ok, 40 + probe);
    EXPECT_EQ(describe(flapping.decide(219, Date{219})), "");
    EXPECT_EQ(describe(flapping.decide(220, Date{220})), "back B>A");
}

TEST(NetGuardEngine, UpdateDropsVanishedLinksAndAnOffGuardHasNoActiveLink) {
    NetGuardConfig config = scenarioConfig({"", "A B", {}, {}});
    NetGuardEngine engine(config);
    engine.record("A", NetGuardResult::ok, 0);
    engine.record("B", NetGuardResult::ok, 0);
    // A result for an unknown id must not create a state, or the count below would be 3.
    engine.record("X", NetGuardResult::ok, 0);  // not configured: ignored
    EXPECT_EQ(engine.states().size(), 2u);
    (void)engine.decide(0, Date{0});
    ASSERT_EQ(engine.active(), "A");

    // Takes B out of the local copy; the engine learns of it, and of the pause, at update().
    config.links.pop_back();
    config.paused = true;
    engine.update(config);
    EXPECT_EQ(engine.states().count("B"), 0u);
    // The active link is given up by update() itself, before any decision runs.
    EXPECT_FALSE(engine.active());
    EXPECT_TRUE(engine.decide(1, Date{1}).empty());
    EXPECT_FALSE(engine.active());

    // An expired pause ends at the decision, which then chooses again.
    config.pausedUntil = Date{5};
    // The local copy is still paused, so this adds an end date to the running pause.
    engine.update(config);
    EXPECT_TRUE(engine.decide(4, Date{4}).empty());
    EXPECT_FALSE(engine.active());
    // Choosing A after the pause is a first choice again, so the list of events is empty although
    // the active link changes.
    EXPECT_TRUE(engine.decide(5, Date{5}).empty());
    EXPECT_FALSE(engine.config().paused);
    // A's good probe from time 0 outlived the pause; nothing was recorded in between.
    EXPECT_EQ(engine.active(), "A");

    config.enabled = false;
    engine.update(config);
    // A guard that is off asks for no probes, even though A is still configured.
    EXPECT_TRUE(engine.due(10).empty());
}

TEST(NetGuardEngine, CountsAtTheTopOfTheirRangeDoNotOverflow) {
    NetGuardConfig config = scenarioConfig({"", "A", {}, {}});
    // A portal result sets the failures to this limit, so the count reaches the largest 64-bit
    // value in one step.
    config.failuresToLeave = std::numeric_limits<std::int64_t>::max();
    NetGuardEngine engine(config);
    engine.record("A", NetGuardResult::portal, 0);
    // One more failure would add 1 to that maximum, and signed overflow is undefined in C++; the
    // count has to stay where it is.
    engine.record("A", NetGuardResult::failed, 1);
    engine.record("A", NetGuardResult::portal, 2);
    EXPECT_EQ(engine.states().at("A").failures, std::numeric_limits<std::int64_t>::max());
    // The health follows the last result, a portal, while the count remains at its maximum.
    EXPECT_EQ(engine.states().at("A").health, NetGuardHealth::portal);
}

}  // namespace
