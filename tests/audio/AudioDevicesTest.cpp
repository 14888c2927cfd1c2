// AudioDevices over fake pactl programs: replayed PulseAudio and pipewire-pulse listings, recorded commands, a
// stateful mute, the locale's decimal commas, bad output; cameraInUse on fixture /proc trees.
#include "VornaCore/audio/AudioDevices.h"
#include "VornaCore/audio/PactlListing.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using AudioDevices::Direction;

// Runs AudioDevices against scripts standing in for pactl and compares ids, names and mute states
// with what those scripts list. The pactl path is an argument of the calls, so a test changes the
// server by changing the script: one replays a listing, one logs its arguments, one keeps a mute
// in a file, others print broken output. An id is pactl's index, with this bit added for a source,
// so sink 4 and source 4 stay apart. The live test near the end reaches a real daemon through
// PULSE_SERVER instead.
constexpr std::uint32_t in = AudioDevice::inputBit;

// Keeps the order of the devices, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> audioNames(const std::vector<AudioDevice>& devices) {
    std::vector<std::string> names;
    for (const auto& device : devices) names.push_back(device.name);
    return names;
}

std::vector<std::uint32_t> audioIds(const std::vector<AudioDevice>& devices) {
    std::vector<std::uint32_t> ids;
    for (const auto& device : devices) ids.push_back(device.id);
    return ids;
}

// A file that cannot be opened gives empty text, so a log that was not written reads as no runs.
std::string audioFileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Stands in for the lookup of an app by pid, so the result does not depend on what runs on the
// machine. For pids other than 4100 it finds nothing, and the names expected for those streams
// have to come from the listing itself.
std::optional<std::string> zoomOnly(std::int32_t pid) {
    return pid == 4100 ? std::optional<std::string>("us.zoom.Zoom") : std::nullopt;
}

// The answers expected from one replay script. `headsetIn` and `defaultInput` are full ids with
// the input bit already set, while the sink fields are bare indexes; `users` is compared in order.
struct ServerListing {
    const char* fake;
    std::size_t devices;
    std::uint32_t headsetOut;
    std::uint32_t headsetIn;
    std::uint32_t nullSink;
    std::uint32_t combineSink;
    std::uint32_t defaultInput;
    std::vector<std::string> users;
};

// googletest finds this function by argument-dependent lookup. Without it a failing parameter
// would be printed as raw bytes, pointers included, which differ from run to run.
void PrintTo(const ServerListing& listing, std::ostream* out) { *out << listing.fake; }

class AudioServers : public testing::TestWithParam<ServerListing> {};

TEST_P(AudioServers, ListingsOfBothServers) {
    const auto& server = GetParam();
    const std::string pactl = std::string(VORNA_FAKES_DIR) + "/" + server.fake;
    const auto devices = AudioDevices::all(pactl);
    ASSERT_EQ(devices.size(), server.devices);
    // An id that is not listed gives a default AudioDevice, so the comparisons below fail with a
    // readable difference instead of dereferencing the end iterator.
    const auto device = [&devices](std::uint32_t id) {
        const auto it = std::find_if(devices.begin(), devices.end(), [id](const AudioDevice& d) { return d.id == id; });
        return it == devices.end() ? AudioDevice{} : *it;
    };
    // The headset is one piece of hardware but two devices with the same name, one for each
    // direction, and their ids differ.
    EXPECT_EQ(device(server.headsetOut), (AudioDevice{server.headsetOut, "WH-1000XM4", true, false, AudioDevice::bluetooth}));
    EXPECT_EQ(device(server.headsetIn), (AudioDevice{server.headsetIn, "WH-1000XM4", false, true, AudioDevice::bluetooth}));
    EXPECT_EQ(transportText(device(server.nullSink).transport), "virt");
    EXPECT_EQ(transportText(device(server.combineSink).transport), "grup");

    // Null and combine sinks are listed but never offered; numbers order by value.
    EXPECT_EQ(audioNames(AudioDevices::choices(Direction::output, devices)),
              (std::vector<std::string>{"Built-in Audio Analog Stereo", "Built-in Audio Digital Stereo (HDMI)",
                                        "Logitech USB Headset Analog Stereo", "WH-1000XM4"}));
    // Compared as text, "Mic 10" would come before "Mic 2", because '1' sorts before '2'.
    EXPECT_EQ(audioNames(AudioDevices::choices(Direction::input, devices)),
              (std::vector<std::string>{"Mic 2", "Mic 10", "WH-1000XM4"}));

    EXPECT_EQ(AudioDevices::current(Direction::output, pactl), server.headsetOut);
    EXPECT_EQ(AudioDevices::current(Direction::input, pactl), server.defaultInput);
    // The running monitor and the running virtual source are not microphones in use.
    EXPECT_EQ(audioIds(AudioDevices::inputsInUse(devices, pactl)), std::vector<std::uint32_t>{server.headsetIn});
    EXPECT_TRUE(AudioDevices::microphoneInUse(pactl));
    // Two streams of one app count once; a monitor's stream not at all.
    EXPECT_EQ(AudioDevices::microphoneUsers(pactl, zoomOnly), server.users);
    // The answer is an optional, so comparing with true or false also fails when the mute state is
    // absent; a plain truth test would mix up "not muted" and "unknown".
    EXPECT_EQ(AudioDevices::muted(server.defaultInput, pactl), true);
    EXPECT_EQ(AudioDevices::muted(server.headsetIn, pactl), false);
    EXPECT_TRUE(AudioDevices::canMute(server.headsetIn, pactl));
    EXPECT_FALSE(AudioDevices::canMute(server.headsetOut, pactl));
}

// In the PulseAudio replay index 4 is both the null sink and the headset's microphone; the input
// bit is what separates 4 from 4 | in.
INSTANTIATE_TEST_SUITE_P(
    Pactl, AudioServers,
    testing::Values(ServerListing{"pactl-pulseaudio", 9, 2, 4 | in, 4, 5, 6 | in,
                                  {"us.zoom.Zoom", "org.telegram.desktop", "arecord"}},
                    ServerListing{"pactl-pipewire", 10, 61, 62 | in, 83, 90, 71 | in,
                                  {"us.zoom.Zoom", "org.telegram.desktop", "arecord", "org.example.Loop"}}));

/// A pactl that logs each run and answers listings from the PulseAudio replay; its commands succeed.
struct RecordingPactl {
    // Must stay declared before `path`: members are initialised in this order, and the script is
    // written into this folder.
    test::TempFolder folder;
    // The log line is written before the case, so set commands are recorded too although they end
    // there with success. Other calls are handed to the replay with their arguments intact.
    std::string path = test::fakeTool(folder.path(), "pactl",
                                      "echo \"$*\" >> '" + (folder / "log").string() + "'\n"
                                      "case \"$1\" in set-*) exit 0 ;; esac\n"
                                      "exec '" VORNA_FAKES_DIR "/pactl-pulseaudio' \"$@\"");
    // Reads the log afresh at each call, one line per run, so a test can compare the count before
    // and after a step.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::istringstream text(audioFileText(folder / "log"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
};

TEST(AudioDevices, TheOverviewAsksEachOfPactlsAnswersOnceAndAgreesWithTheSingleQuestions) {
    RecordingPactl pactl;
    const auto overview = AudioDevices::overview(pactl.path, zoomOnly);
    ASSERT_TRUE(overview);
    // The comparison is exact: a repeated, extra or reordered run fails. The single questions
    // further down go straight to the replay script and leave no trace in this log.
    EXPECT_EQ(pactl.runs(), (std::vector<std::string>{"-f json list sinks", "-f json list sources", "-f json info",
                                                      "-f json list source-outputs"}));
    const std::string replay = std::string(VORNA_FAKES_DIR) + "/pactl-pulseaudio";
    const auto devices = AudioDevices::all(replay);
    EXPECT_EQ(overview->devices, devices);
    EXPECT_EQ(overview->output, AudioDevices::current(Direction::output, replay));
    EXPECT_EQ(overview->input, AudioDevices::current(Direction::input, replay));
    EXPECT_EQ(audioIds(overview->inputsInUse), audioIds(AudioDevices::inputsInUse(devices, replay)));
    EXPECT_EQ(overview->microphoneUsers, AudioDevices::microphoneUsers(replay, zoomOnly));
    for (const auto& device : devices) {
        // The mute map has an entry for a device just when it has an input; an output must be
        // missing from it, not listed as unmuted.
        EXPECT_EQ(overview->mutes.contains(device.id), device.hasInput) << device.name;
        if (device.hasInput) {
            EXPECT_EQ(overview->mutes.at(device.id), AudioDevices::muted(device.id, replay));
        }
    }
}

TEST(AudioDevices, TheOverviewIsAbsentWhenTheServerCannotBeAsked) {
    test::TempFolder folder;
    const std::string noServer = test::fakeTool(folder.path(), "pactl", "echo 'Connection failure' >&2; exit 1");
    // Here `$4` is the last word of "-f json list source-outputs". The other listings succeed, so
    // this shows that one failed answer makes the whole overview absent instead of partly filled.
    const std::string noStreams = test::fakeTool(
        folder.path(), "streamless",
        "case \"$4\" in source-outputs) exit 1 ;; esac\nexec '" VORNA_FAKES_DIR "/pactl-pulseaudio' \"$@\"");
    for (const std::string& pactl : {noServer, noStreams, (folder / "missing").string()}) {
        EXPECT_FALSE(AudioDevices::overview(pactl, zoomOnly).has_value()) << pactl;
    }
}

TEST(AudioDevices, ChooseSendsTheDeviceNameOfItsDirection) {
    RecordingPactl pactl;
    EXPECT_TRUE(AudioDevices::choose(3, Direction::output, pactl.path));
    EXPECT_TRUE(AudioDevices::choose(6 | in, Direction::input, pactl.path));
    // The set command takes a device name while the caller has an id, so a listing is fetched
    // first to translate it: two runs for each successful choice, four in all.
    EXPECT_EQ(pactl.runs(), (std::vector<std::string>{
                                "-f json list sinks",
                                "set-default-sink alsa_output.usb-Logitech_Logitech_USB_Headset-00.analog-stereo",
                                "-f json list sources",
                                "set-default-source alsa_input.usb-Logitech_Logitech_USB_Headset-00.mono-fallback"}));

    // An id of the other direction runs nothing; a monitor or an unknown index is no device to choose.
    EXPECT_FALSE(AudioDevices::choose(6 | in, Direction::output, pactl.path));
    EXPECT_FALSE(AudioDevices::choose(3, Direction::input, pactl.path));
    EXPECT_EQ(pactl.runs().size(), 4u);
    // The ids here fit their direction, so each call costs one listing, from four runs to six, but
    // finds no device to choose and sends no set command.
    EXPECT_FALSE(AudioDevices::choose(0 | in, Direction::input, pactl.path));
    EXPECT_FALSE(AudioDevices::choose(77, Direction::output, pactl.path));
    EXPECT_EQ(pactl.runs().size(), 6u);
}

/// A pactl with one source whose mute lives in a file; `obeys` false: it accepts the change but keeps its state.
std::string statefulPactl(const test::TempFolder& folder, bool obeys) {
    // The mute is the existence of this file: touch sets it, rm -f clears it, and both succeed
    // when repeated. The listing turns it into the JSON value true or false.
    const std::string state = (folder / "muted").string();
    const std::string set = obeys ? "touch '" + state + "'" : "true";
    const std::string clear = obeys ? "rm -f '" + state + "'" : "true";
    // Commands other than the listing and the two mute changes exit with 1, so a wrong device name
    // or argument shows up as a failure.
    return test::fakeTool(folder.path(), "pactl",
                          "echo \"$*\" >> '" + (folder / "log").string() + "'\n"
                          "case \"$*\" in\n"
                          "'-f json list sources') m=false; [ -f '" + state + "' ] && m=true\n"
                          "  printf '[{\"index\":3,\"state\":\"IDLE\",\"name\":\"desk_mic\",\"description\":\"Desk Mic\","
                          "\"driver\":\"module-alsa-card.c\",\"sample_specification\":\"s16le 1ch 48000Hz\","
                          "\"channel_map\":\"mono\",\"mute\":%s,\"properties\":{\"device.bus\":\"usb\"}}]' $m ;;\n"
                          "'set-source-mute desk_mic 1') " + set + " ;;\n"
                          "'set-source-mute desk_mic 0') " + clear + " ;;\n"
                          "*) exit 1 ;;\n"
                          "esac");
}

TEST(AudioDevices, MuteIsReadBack) {
    test::TempFolder obeying;
    const std::string pactl = statefulPactl(obeying, true);
    EXPECT_EQ(AudioDevices::muted(3 | in, pactl), false);
    EXPECT_TRUE(AudioDevices::mute(3 | in, true, pactl));
    EXPECT_EQ(AudioDevices::muted(3 | in, pactl), true);
    EXPECT_TRUE(AudioDevices::mute(3 | in, false, pactl));
    EXPECT_EQ(AudioDevices::muted(3 | in, pactl), false);

    test::TempFolder disagreeing;
    // This script exits with 0 but its next listing still says unmuted, so success has to come
    // from reading the state back and not from the exit status.
    EXPECT_FALSE(AudioDevices::mute(3 | in, true, statefulPactl(disagreeing, false)));

    // An output id, or no device: false, absent; the output id without running pactl.
    test::TempFolder untouched;
    const std::string quiet = statefulPactl(untouched, true);
    EXPECT_FALSE(AudioDevices::mute(3, true, quiet));
    EXPECT_FALSE(AudioDevices::canMute(3, quiet));
    EXPECT_EQ(AudioDevices::muted(3, quiet), std::nullopt);
    // The script creates its log on its first run, so a missing log proves that it has not run.
    // This check must come before the calls with 9 | in, which do ask pactl.
    EXPECT_FALSE(fs::exists(untouched / "log"));
    EXPECT_FALSE(AudioDevices::mute(9 | in, true, quiet));
    EXPECT_EQ(AudioDevices::muted(9 | in, quiet), std::nullopt);
}

TEST(AudioDevices, PactlRunsInTheCLocale) {
    const std::string replay = std::string(VORNA_FAKES_DIR) + "/pactl-pulseaudio";
    // In a locale with decimal commas pactl 16's JSON does not read...
    const auto commas = ChildProcess::run({.program = replay,
                                           .arguments = {"-f", "json", "list", "sinks"},
                                           .environment = {{"LC_ALL", "de_DE.UTF-8"}}});
    ASSERT_TRUE(commas.succeeded());
    // Shows that the replay really reacts to the locale; otherwise the last check would prove
    // nothing. `0,00` is not a JSON number, and that one fault makes the whole listing yield no
    // endpoints.
    EXPECT_NE(commas.standardOutput.find("\"balance\":0,00"), std::string::npos);
    EXPECT_TRUE(PactlListing::endpoints(commas.standardOutput).empty());
    // ...so every run asks for the C locale, whatever ours is.
    EXPECT_EQ(AudioDevices::all(replay).size(), 9u);
}

TEST(AudioDevices, BadOutputAndNoPactlGiveNothing) {
    test::TempFolder folder;
    // The array is never closed, so this does not parse as JSON, although the tool itself exits
    // with success.
    const std::string garbage = test::fakeTool(folder.path(), "garbage", "echo '[{\"index\": \"zero\"}, 7, {\"name\":1}'");
    // The first three sinks fall out for having 0 channels, an index of 2147483648, one past the
    // largest signed 32-bit value, and a negative index. The fourth gets its two channels from the
    // map alone. For the streams, a source given as text and a pid of "-4" must not produce a
    // user.
    const std::string shapes = test::fakeTool(
        folder.path(), "shapes",
        "case \"$4\" in\n"
        "sinks) echo '[{\"index\":1,\"name\":\"a\",\"description\":\"A\",\"sample_specification\":\"s16le 0ch 1Hz\"},"
        "{\"index\":2147483648,\"name\":\"b\",\"description\":\"B\",\"channel_map\":\"mono\"},"
        "{\"index\":-3,\"name\":\"c\",\"description\":\"C\",\"channel_map\":\"mono\"},"
        "{\"index\":4,\"name\":\"d\",\"description\":\"D\",\"channel_map\":\"front-left,front-right\","
        "\"properties\":[1],\"mute\":\"yes\"}]' ;;\n"
        "source-outputs) echo '[{\"source\":\"1\"},{\"source\":4,\"properties\":{\"application.process.id\":\"-4\"}}]' ;;\n"
        "*) echo '{}' ;;\n"
        "esac");
    for (const std::string& pactl : {garbage, (folder / "missing").string(), std::string("relative/pactl")}) {
        EXPECT_TRUE(AudioDevices::all(pactl).empty()) << pactl;
        EXPECT_EQ(AudioDevices::current(Direction::output, pactl), std::nullopt) << pactl;
        EXPECT_FALSE(AudioDevices::choose(4, Direction::output, pactl)) << pactl;
        EXPECT_FALSE(AudioDevices::microphoneInUse(pactl)) << pactl;
        EXPECT_TRUE(AudioDevices::microphoneUsers(pactl, zoomOnly).empty()) << pactl;
    }
    // Of the odd entries only the one with channels and a usable index is a device; its odd fields read as absent.
    EXPECT_EQ(AudioDevices::all(shapes), (std::vector<AudioDevice>{{4, "D", true, false, 0}}));
    // The script answers the info question with an empty object, so no default is known even
    // though a device is listed.
    EXPECT_EQ(AudioDevices::current(Direction::output, shapes), std::nullopt);
    EXPECT_TRUE(AudioDevices::microphoneUsers(shapes, zoomOnly).empty());
}

// The fuzzer's input that once read a freed copy of the sample format pactl lists; the channels come from the map.
TEST(AudioDevices, ASinkListedWithItsSampleFormatCountsTheChannelsOfItsMap) {
    const auto listing = Files::read(fs::path(VORNA_FIXTURES_DIR) / "fuzz/pactl/sample-format.json");
    ASSERT_TRUE(listing);
    const auto sinks = PactlListing::endpoints(*listing);
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(sinks[0].name, "sink");
    EXPECT_EQ(sinks[0].channels, 2);
}

TEST(AudioDevices, CameraInUseOnFixtureProcTrees) {
    test::TempFolder root;
    // Builds one descriptor link as the kernel shows it under /proc. A symlink may point at
    // something that does not exist, so no camera is needed; what counts is the text of the link.
    const auto descriptor = [&root](int pid, int fd, const std::string& target) {
        fs::create_directories(root / "proc" / std::to_string(pid) / "fd");
        fs::create_symlink(target, root / "proc" / std::to_string(pid) / "fd" / std::to_string(fd));
    };
    descriptor(10, 0, "/dev/null");
    descriptor(10, 1, "socket:[4242]");
    // Shares the start "/dev/v" with a camera node, so a match on too short a prefix would report
    // a camera here.
    descriptor(12, 3, "/dev/vhost-net");
    fs::create_directories(root / "proc/13");  // a process whose descriptors cannot be read
    EXPECT_FALSE(AudioDevices::cameraInUse(root.path().string()));
    // The tree grows from step to step, so the check for no camera has to come before this
    // descriptor is added.
    descriptor(14, 7, "/dev/video0");
    EXPECT_TRUE(AudioDevices::cameraInUse(root.path().string()));
    EXPECT_FALSE(AudioDevices::cameraInUse((root / "nowhere").string()));
}

constexpr const char* pulseAudioDaemon = "/usr/bin/pulseaudio";

/// PulseAudio's daemon on the socket "native" in `folder`, with two null sinks and a null source and no other
/// module, in an environment of that folder alone.
test::BackgroundProgram privatePulseAudio(const test::TempFolder& folder) {
    const std::string home = folder.path().string();
    // `-n` keeps the daemon from loading its default script, so the modules named here are the
    // ones it starts with. Anonymous access lets pactl in without a cookie, and the negative idle
    // time stops the daemon from exiting while no client is connected.
    return test::BackgroundProgram(
        {pulseAudioDaemon, "-n", "--daemonize=no", "--use-pid-file=no", "--system=no", "--exit-idle-time=-1",
         "--disable-shm=yes", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + home + "/native",
         "-L", "module-null-sink sink_name=first sink_properties=device.description=First",
         "-L", "module-null-sink sink_name=second sink_properties=device.description=Second",
         "-L", "module-null-source source_name=desk description=Desk"},
        {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home, "PATH=/usr/bin:/bin"});
}

TEST(AudioDevices, LivePulseAudioOnAPrivateSocket) {
    const std::string pactl(AudioDevices::defaultPactl);
    if (!fs::exists(pulseAudioDaemon) || !fs::exists(pactl)) {
        GTEST_SKIP() << "PulseAudio's daemon and pactl are not installed (.ci/run installs them where pipewire-pulse "
                        "is absent)";
    }
    test::TempFolder folder;
    const auto server = privatePulseAudio(folder);
    ASSERT_TRUE(server.started());
    // Points pactl at the private socket; without it the test would change the defaults and mutes
    // of the user's own sound server.
    test::ScopedVariable address("PULSE_SERVER", "unix:" + (folder / "native").string());
    // A started process may not have opened its socket yet, so the listing is polled. Three
    // devices are two sinks and one source: the monitor sources that come with the sinks are not
    // counted.
    ASSERT_TRUE(test::waitUntil([&] { return AudioDevices::all(pactl).size() == 3; }, std::chrono::seconds(30)))
        << "the daemon did not come up with its three devices";

    const auto devices = AudioDevices::all(pactl);
    EXPECT_EQ(audioNames(devices), (std::vector<std::string>{"First", "Second", "Desk"}));
    for (const auto& device : devices) EXPECT_EQ(transportText(device.transport), "virt") << device.name;
    // The positions rest on the names checked above, where the sinks come before the source.
    const std::uint32_t second = devices[1].id;
    const std::uint32_t desk = devices[2].id;
    EXPECT_TRUE(devices[1].hasOutput);
    EXPECT_TRUE(devices[2].hasInput);
    EXPECT_NE(desk & in, 0u);

    EXPECT_TRUE(AudioDevices::choose(second, Direction::output, pactl));
    EXPECT_EQ(AudioDevices::current(Direction::output, pactl), second);
    EXPECT_TRUE(AudioDevices::choose(desk, Direction::input, pactl));
    EXPECT_EQ(AudioDevices::current(Direction::input, pactl), desk);

    EXPECT_TRUE(AudioDevices::canMute(desk, pactl));
    EXPECT_TRUE(AudioDevices::mute(desk, true, pactl));
    EXPECT_EQ(AudioDevices::muted(desk, pactl), true);
    EXPECT_TRUE(AudioDevices::mute(desk, false, pactl));
    EXPECT_EQ(AudioDevices::muted(desk, pactl), false);
    // Uses the default lookup of apps; nothing records from this private daemon, so there is no
    // stream to attribute.
    EXPECT_TRUE(AudioDevices::microphoneUsers(pactl).empty());
}

}  // namespace
}  // namespace vorna
