// ModuleAuth: key creation across processes, signing and verification, replay memory, and the path check.
#include "VornaCore/module/ModuleAuth.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace vorna;
using ModuleAuth::Key;
using ModuleAuth::Seen;

namespace {

// The fixed bytes 1 to 32 make each MAC reproducible, which the comparison with a known constant
// further down depends on.
constexpr Key testKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The fraction is there on purpose. A signed line carries whole seconds, so this moment must
// appear as 1700000000, cut off and not rounded up to 1700000001.
constexpr Date signedAt = Date::fromSince1970(1'700'000'000.75);

// A file that can't be opened yields an empty string, which the callers' size checks then report.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a key into a string of the same 32 bytes, so that it can be compared directly with the
// contents of a key file.
std::string keyBytes(const Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// Only the nine permission bits are kept. A failed stat gives 0, which matches none of the
// expected modes, so a missing file fails the check too.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

/// A signed line with its parts replaced as given, MAC computed over the plain stamp unless `macText` is set.
std::string signedLine(std::string_view stamp, std::string_view nonce, std::string_view command,
                       std::optional<std::string> macText = std::nullopt) {
    // The stamp is converted to a number only when no MAC is given. A stamp that is no number
    // would make std::stoll throw, so such lines need their own MAC text or must be put together
    // by hand.
    const std::string code =
        macText ? *macText : ModuleAuth::mac(std::stoll(std::string(stamp)), nonce, command, testKey);
    return "v2 " + std::string(stamp) + " " + std::string(nonce) + " " + code + " " + std::string(command);
}

}  // namespace

// Several processes ask for a key that doesn't exist yet. One pipe serves as the starting gate and
// the other carries each child's answer back. However the race goes, all the answers must equal
// the one file left on disk, and five rounds give different interleavings a chance to occur.
TEST(ModuleAuthKey, ProcessesCreatingTheKeyAtOnceAllEndWithTheOneKeyOnDisk) {
    constexpr int processes = 6;
    for (int round = 0; round < 5; ++round) {
        test::TempFolder temp;
        const fs::path keyFile = ModuleAuth::keyURL(temp / "store");
        int start[2];
        int results[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::vector<pid_t> children;
        for (int index = 0; index < processes; ++index) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child first closes its own copy of the gate's write end, because while that copy
            // stayed open its read would never see the end of the pipe. It leaves through _exit,
            // so no destructors or exit handlers of the state copied from the parent run in it.
            if (child == 0) {
                ::close(start[1]);
                char go = 0;
                // Every child blocks here until the parent closes the pipe, so all ask at the same moment.
                [[maybe_unused]] const ssize_t ignored = ::read(start[0], &go, 1);
                const auto key = ModuleAuth::key(keyFile);
                // An answer has a fixed length of 33 bytes: one byte for success, then the 32 key
                // bytes, which stay zero on failure. So short a write to a pipe is atomic, and the
                // answers of several children can't mix.
                std::array<char, 33> record{};
                record[0] = key ? 1 : 0;
                if (key) std::copy(key->begin(), key->end(), record.begin() + 1);
                const bool sent = ::write(results[1], record.data(), record.size()) == 33;
                ::_exit(sent ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        ::close(results[1]);
        // Waiting before reading can't block the children, since six answers of 33 bytes are 198
        // bytes and fit in the pipe. It also makes sure that the last creator has finished before
        // the key file is examined.
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string onDisk = fileBytes(keyFile);
        ASSERT_EQ(onDisk.size(), 32u);
        for (int index = 0; index < processes; ++index) {
            std::array<char, 33> record{};
            // The parent has closed its write end and the children have exited, so a missing
            // answer shows up as a short read instead of a hang. The answers arrive in any order,
            // which doesn't matter because each is compared with the same file.
            ASSERT_EQ(::read(results[0], record.data(), record.size()), 33);
            ASSERT_EQ(record[0], 1) << "every process gets a key";
            EXPECT_TRUE(std::string(record.begin() + 1, record.end()) == onDisk)
                << "every process ends with the same key";
        }
        ::close(results[0]);
        // Key and lock file are readable and writable by their owner alone, and the folder can be
        // entered by its owner alone.
        EXPECT_EQ(modeOf(keyFile), 0600u);
        EXPECT_EQ(modeOf(temp / "store/module-key.lock"), 0600u);
        EXPECT_EQ(modeOf(temp / "store"), 0700u);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(temp / "store")) left.push_back(entry.path().filename());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with the fixed list.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"module-key", "module-key.lock"})) << "no temporary file stays";
    }
}

TEST(ModuleAuthKey, KeepsAThirtyTwoByteKeyAndReplacesAFileOfAnyOtherLength) {
    test::TempFolder temp;
    const fs::path keyFile = temp / "module-key";
    const std::string kept(32, '\x7f');
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before key() reads it.
    std::ofstream(keyFile, std::ios::binary) << kept;
    const auto read = ModuleAuth::key(keyFile);
    ASSERT_TRUE(read);
    EXPECT_TRUE(keyBytes(*read) == kept);
    EXPECT_FALSE(fs::exists(temp / "module-key.lock")) << "reading a good key takes no lock";

    // An empty file and the two lengths next to 32 show that the length must match exactly. A key
    // of 33 bytes is replaced and not cut down to 32.
    for (const std::size_t length : {0u, 31u, 33u}) {
        const std::string wrong(length, 'x');
        std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << wrong;
        const auto fresh = ModuleAuth::key(keyFile);
        ASSERT_TRUE(fresh) << length;
        const std::string onDisk = fileBytes(keyFile);
        EXPECT_EQ(onDisk.size(), 32u);
        // The key returned must be the one that was stored, or this process would sign with a key
        // that others reading the file don't have.
        EXPECT_TRUE(keyBytes(*fresh) == onDisk);
        // The stream first created the file with the default mode, so 0600 shows that replacing
        // the key also tightens the permissions.
        EXPECT_EQ(modeOf(keyFile), 0600u);
    }
}

TEST(ModuleAuthKey, NoKeyWhenItCanNeitherBeReadNorCreated) {
    test::TempFolder temp;
    std::ofstream(temp / "plain-file") << "not a folder";
    // The parent of this path is a regular file, so the key can neither be opened there nor have a
    // folder made for it.
    EXPECT_FALSE(ModuleAuth::key(temp / "plain-file/module-key"));
    fs::create_directory(temp / "module-key");  // a folder is no key, and no key can be renamed over it
    EXPECT_FALSE(ModuleAuth::key(temp / "module-key"));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 3)
        << "only the file, the folder and the lock file are left";
    EXPECT_EQ(ModuleAuth::keyURL("/store"), fs::path("/store/module-key"));
}

TEST(ModuleAuthSign, SignedLineHasTheDocumentedFieldsAndVerifiesOnce) {
    const auto line = ModuleAuth::sign("termpath /Users/a b/проект", signedAt, testKey);
    ASSERT_TRUE(line);
    // The positions follow from the format. The prefix takes 14 characters, the nonce 36 (14 to
    // 49), then come a blank, 64 characters of MAC (51 to 114), another blank and the command up
    // to the end of the line.
    const std::string prefix = "v2 1700000000 ";
    ASSERT_TRUE(line->starts_with(prefix)) << *line;
    const std::string nonce = line->substr(prefix.size(), 36);
    // The nonce uses digits, capital A to F and hyphens only. It contains no blank, which would
    // shift the fields after it.
    EXPECT_EQ(nonce.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_EQ(line->substr(prefix.size() + 36, 1), " ");
    const std::string code = line->substr(prefix.size() + 37, 64);
    // The MAC is computed again from the nonce found in the line, so it must cover exactly the
    // stamp, nonce and command that were sent.
    EXPECT_EQ(code, ModuleAuth::mac(1700000000, nonce, "termpath /Users/a b/проект", testKey));
    EXPECT_EQ(line->substr(prefix.size() + 37 + 64), " termpath /Users/a b/проект");

    Seen seen;
    // A successful check returns the bare command and records the nonce in `seen`, which the next
    // two calls depend on.
    EXPECT_EQ(ModuleAuth::verify(*line, seen, signedAt, testKey), "termpath /Users/a b/проект");
    // One second later the stamp is still well inside the time window, so it is the remembered
    // nonce that causes the refusal. accepted() goes by the same memory.
    EXPECT_FALSE(ModuleAuth::verify(*line, seen, signedAt + 1, testKey)) << "a replay is refused";
    EXPECT_FALSE(ModuleAuth::accepted(*line, seen, signedAt + 1, testKey));
    // Signing the same command at the same moment again gives a line with a new nonce, so a
    // command can be repeated without counting as a replay.
    const auto fresh = ModuleAuth::sign("termpath /Users/a b/проект", signedAt, testKey);
    EXPECT_EQ(ModuleAuth::accepted(*fresh, seen, signedAt, testKey), "termpath /Users/a b/проект");

    // Without a key sign() gives no line at all, instead of an unsigned one.
    EXPECT_FALSE(ModuleAuth::sign("korvu", signedAt, std::nullopt));
    EXPECT_FALSE(ModuleAuth::verify(*line, seen, signedAt, std::nullopt));
}

// Other tests use mac() to build the lines they check, so a change to the signed text could pass
// them on both sides at once. The constant here would catch it.
TEST(ModuleAuthSign, MacIsTheKnownHmacSha256) {
    // HMAC-SHA256 with the key 0x01..0x20 over "1700000000 N korvu", from an independent implementation.
    EXPECT_EQ(ModuleAuth::mac(1700000000, "N", "korvu", testKey),
              "1b776a3f442d2f95c050909d2200fe8975197d8f5c317ea5f9d4acefa6fd02de");
}

TEST(ModuleAuthVerify, TimeStampMustLieWithinThirtySecondsOfTheClock) {
    const std::string nonce = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    struct Case {
        double offset;
        bool passes;
    };
    // The limit is inclusive on both sides: 30.0 passes and 30.5 doesn't. The clock's fraction
    // therefore counts, since comparing whole seconds would let 30.5 through as 30.
    for (const Case c : {Case{30.0, true}, Case{-30.0, true}, Case{30.5, false}, Case{31.0, false},
                         Case{-30.5, false}, Case{0.0, true}}) {
        // The rows share one nonce. With a common memory, the second valid row would be refused as
        // a replay and not judged by its time.
        Seen seen;
        const std::string line = signedLine("1700000000", nonce, "resume 42");
        EXPECT_EQ(ModuleAuth::verify(line, seen, Date::fromSince1970(1700000000 + c.offset), testKey).has_value(),
                  c.passes)
            << "clock offset " << c.offset;
    }
}

TEST(ModuleAuthVerify, RefusesEveryAlteredLine) {
    const std::string nonce = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const Date now = Date::fromSince1970(1700000000);
    const std::string good = signedLine("1700000000", nonce, "korvu a  b");
    {
        // The unaltered line must pass first, otherwise the refusals below would prove nothing. It
        // gets a memory of its own, so its nonce isn't already used when the altered lines are
        // tried.
        Seen seen;
        ASSERT_EQ(ModuleAuth::verify(good, seen, now, testKey), "korvu a  b") << "inner blanks survive";
    }
    // The digits are compared as text in lower case, so the same MAC value written in capitals is
    // refused.
    std::string upper = ModuleAuth::mac(1700000000, nonce, "korvu a  b", testKey);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
    const std::string validMac = ModuleAuth::mac(1700000000, nonce, "korvu a  b", testKey);
    // The offsets cut `good` at its fields: from 2 it starts with the blank after the tag, from 3
    // with the stamp, from 14 with the nonce. Putting "v2 " before the rest from 2 thus gives two
    // blanks. The changed stamp is just one second off, well within the time window, so the MAC
    // has to be what refuses it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stamp changed", signedLine("1700000001", nonce, "korvu a  b", validMac)},
        {"nonce changed", signedLine("1700000000", "7F9619FF-8B86-D011-B42D-00C04FC964FF", "korvu a  b", validMac)},
        {"command changed", signedLine("1700000000", nonce, "korvu a  c", validMac)},
        {"mac in upper case", signedLine("1700000000", nonce, "korvu a  b", upper)},
        {"mac shortened", signedLine("1700000000", nonce, "korvu a  b", validMac.substr(0, 63))},
        {"other tag", "v3" + good.substr(2)},
        {"two blanks after the tag", "v2 " + good.substr(2)},
        {"stamp with a minus sign", "v2 -" + good.substr(3)},
        {"stamp not a number", "v2 17e8 " + good.substr(14)},
        {"stamp beyond 64 bits", "v2 99999999999999999999 " + good.substr(14)},
        {"too few parts", "v2 1700000000 " + nonce + " " + validMac},
        {"tab for a blank", "v2\t1700000000 " + nonce + " " + validMac + " korvu a  b"},
        {"empty", ""},
    };
    // A new memory for each line rules out that a nonce used by an earlier row causes the refusal.
    for (const auto& [name, line] : cases) {
        Seen seen;
        EXPECT_FALSE(ModuleAuth::verify(line, seen, now, testKey)) << name;
    }
}

// The stamp is parsed to a number and the MAC is computed over that number's plain decimal form.
// "+1700000000" and "0001700000000" both become 1700000000 and match a MAC made for that value.
TEST(ModuleAuthVerify, StampWithSignOrLeadingZerosPassesWithTheMacOverThePlainDecimal) {
    const Date now = Date::fromSince1970(1700000000);
    const std::string code = ModuleAuth::mac(1700000000, "N1", "macs", testKey);
    Seen seen;
    EXPECT_EQ(ModuleAuth::verify("v2 +1700000000 N1 " + code + " macs", seen, now, testKey), "macs");
    // A second nonce is needed because the first line has already claimed "N1" in the same memory.
    const std::string zeroCode = ModuleAuth::mac(1700000000, "N2", "macs", testKey);
    EXPECT_EQ(ModuleAuth::verify("v2 0001700000000 N2 " + zeroCode + " macs", seen, now, testKey), "macs");
}

// The order inside verify() matters: the MAC is checked before the nonce is claimed. The other way
// round, a bad line would use up its nonce, and the genuine line with the same nonce would then be
// refused.
TEST(ModuleAuthVerify, AWrongMacNeverFillsTheReplayMemory) {
    const std::string nonce = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const Date now = Date::fromSince1970(1700000000);
    Seen seen;
    const std::string forged = signedLine("1700000000", nonce, "korvu", std::string(64, '0'));
    EXPECT_FALSE(ModuleAuth::verify(forged, seen, now, testKey));
    EXPECT_TRUE(ModuleAuth::verify(signedLine("1700000000", nonce, "korvu"), seen, now, testKey));
}

TEST(ModuleAuthSeen, ForgetsNoncesAfterSixtySecondsAndAdmitsEachNonceOnceAmongRacingThreads) {
    Seen seen;
    const Date start = Date::fromSince1970(1000);
    EXPECT_TRUE(seen.claim("a", start));
    // At an age of exactly 60 seconds the nonce is still held. The refused claim must not renew
    // its time either: if it did, the nonce would be half a second old at the next call and be
    // refused again.
    EXPECT_FALSE(seen.claim("a", start + 60)) << "60 seconds later it is still known";
    EXPECT_TRUE(seen.claim("a", start + 60.5)) << "older than 60 seconds is forgotten";

    Seen shared;
    std::atomic<int> passed = 0;
    std::vector<std::thread> threads;
    // Eight threads claim the same 200 nonces, 1600 claims in all. Looking up and storing a nonce
    // has to be one step, or two threads could both find it absent and the count would exceed 200.
    // The time is the same throughout, so no nonce expires meanwhile.
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&] {
            for (int nonce = 0; nonce < 200; ++nonce) {
                if (shared.claim(std::to_string(nonce), start)) ++passed;
            }
        });
    }
    // Joining first makes the final count complete before it is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(passed, 200);
}

TEST(ModuleAuthAccepted, UnsignedLinesPassUnlessTheirFirstBlankSeparatedWordMustBeSigned) {
    const Date now = Date::fromSince1970(1700000000);
    struct Case {
        std::string line;
        bool passes;
    };
    // Leading blanks are skipped before the first word is taken, so "   korvu /x" still needs a
    // signature. The word must match in full and in case, while a line with no word at all passes.
    const std::vector<Case> cases = {
        {"resume 12", false},
        {"   korvu /x", false},
        {"newkorvu", false},
        {"macs ", false},
        {"termpath /tmp", false},
        {"Resume 12", true},  // verbs are case-sensitive
        {"open /tmp", true},
        {"", true},
        {"   ", true},
        // Only U+0020 separates words: a tab belongs to the verb, which then is no signed verb.
        {"resume\t12", true},
        {"\tkorvu", true},
        {"korvu\t", true},
        {"korvu \t", false},
        // A tag without its blank is no signed line; the line is unsigned with that word as its verb.
        {"v2\tresume", true},
        {"v3 1700000000 N 00 resume", true},
    };
    for (const auto& c : cases) {
        Seen seen;
        const auto result = ModuleAuth::accepted(c.line, seen, now, testKey);
        EXPECT_EQ(result.has_value(), c.passes) << '"' << c.line << '"';
        // An accepted unsigned line comes back unchanged, with its blanks and tabs, for example "
        // " as three blanks.
        if (result) {
            EXPECT_EQ(*result, c.line);
        }
    }
    Seen seen;
    // "open" alone would need no signature, but the "v2 " in front makes this a signed line. It
    // must not fall back to the unsigned rule once its check has failed.
    EXPECT_FALSE(ModuleAuth::accepted("v2 open /tmp", seen, now, testKey)) << "a failing signed line is refused";
    // Lines that need no signature pass without a key as well, so a missing key blocks only the
    // commands that have to be signed.
    EXPECT_EQ(ModuleAuth::accepted("open /tmp", seen, now, std::nullopt), "open /tmp");
}

TEST(ModuleAuthTerminal, SafeOnlyForAbsolutePathsWithoutControlCharacters) {
    struct Case {
        std::string text;
        bool safe;
    };
    // The refused characters are tested at their edges: U+009F fails and U+00A0 passes, U+2027
    // passes and U+2028 fails. Bytes that aren't valid UTF-8 fail as well. The string with a zero
    // byte is given its length of 4, since it would otherwise end at that byte. Some literals are
    // split before "b" because a hex escape would take the letter as another digit.
    const std::vector<Case> cases = {
        {"/Users/ana/Мои проекты/קוד", true},
        {"/", true},
        {"/a~b!c", true},
        {"", false},
        {"relative/path", false},
        {" /leading-blank", false},
        {"/a\nb", false},
        {"/a\tb", false},
        {"/a\rb", false},
        {std::string("/a\0b", 4), false},
        {"/a\x7f" "b", false},
        {"/a\u0085b", false},
        {"/a\u009fb", false},
        {"/a\u00a0b", true},
        {"/a\u2028b", false},
        {"/a\u2029b", false},
        {"/a\u2027b", true},
        {"/a\xC2", false},       // cut-off UTF-8 sequence
        {"/a\xC2\x85" "b", false},  // U+0085 as UTF-8 bytes
        {"/a\x85" "b", false},   // a lone byte that a Latin-1 terminal would read as U+0085
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModuleAuth::safeForTerminal(c.text), c.safe) << '"' << c.text << '"';
    }
}
