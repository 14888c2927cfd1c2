// TestBus: starting and stopping the private daemon, and the serving loop of a fake service.
#include "tests/support/TestBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

// Runs a private dbus-daemon as a child process and answers method calls on it from one thread per
// service. The daemon reports its address through a pipe, and a service connects to that address,
// claims its name and then loops over queued signals and incoming messages. Once that loop runs,
// only its thread uses the connection, so a signal asked for by another thread is handed over as a
// function in a queue guarded by a mutex.
extern char** environ;

namespace vorna::test {

TestBus::TestBus() {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe for dbus-daemon");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is the one named in `--print-address=3`. The copy survives the exec, while the
    // pipe's own ends are close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
    // Its complaints about resource limits a test cannot raise would only clutter the test log.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string listen = "--address=unix:path=" + (folder_ / "bus").string();
    std::vector<std::string> words = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                                      "--print-address=3", listen};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        daemon_ = -1;
        throw std::runtime_error("cannot start dbus-daemon");
    }
    // The daemon prints its address once it listens.
    std::string printed;
    pollfd ready{.fd = pipe[0], .events = POLLIN, .revents = 0};
    // The address may come in pieces, so reading goes on until the newline. The parent has closed
    // its write end, so a daemon that dies gives end of file at once instead of the full wait of
    // 30 s.
    while (printed.find('\n') == std::string::npos && ::poll(&ready, 1, 30'000) > 0) {
        char buffer[512];
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    // The daemon is killed and reaped here because a constructor that throws never gets its
    // destructor run.
    if (printed.find('\n') == std::string::npos) {
        ::kill(daemon_, SIGKILL);
        ::waitpid(daemon_, nullptr, 0);
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = printed.substr(0, printed.find('\n'));
}

TestBus::~TestBus() {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
}

// Each step runs only if those before it succeeded, and `r` keeps the first error. The thread
// starts last, when the name is owned and the filter is in place, so a caller can use the service
// as soon as this returns.
TestBus::Service::Service(const TestBus& bus, const std::string& name, Handler handler) : handler_(std::move(handler)) {
    int r = sd_bus_new(&connection_);
    if (r >= 0) r = sd_bus_set_address(connection_, bus.address().c_str());
    if (r >= 0) r = sd_bus_set_bus_client(connection_, 1);
    if (r >= 0) r = sd_bus_start(connection_);
    if (r >= 0) r = sd_bus_request_name(connection_, name.c_str(), 0);
    if (r >= 0) r = sd_bus_add_filter(connection_, nullptr, [](sd_bus_message* m, void* self, sd_bus_error* e) {
        return dispatch(m, self, e);
    }, this);
    if (r < 0) {
        sd_bus_flush_close_unref(connection_);
        throw std::runtime_error("cannot serve " + name + " on the test bus");
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            std::vector<std::function<void()>> emissions;
            {
                // The queue is swapped out so that the emissions run without the lock, and `emit`
                // can add more meanwhile.
                const std::lock_guard lock(emitting_);
                emissions.swap(emissions_);
            }
            for (auto& emission : emissions) emission();
            // A positive result means that something was processed and more may be waiting, so the
            // loop sleeps only when idle. The wait is in microseconds: 50 ms at most before a stop
            // or a queued signal is noticed.
            if (sd_bus_process(connection_, nullptr) > 0) continue;
            sd_bus_wait(connection_, 50'000);
        }
    });
}

// The thread must be joined before the connection is released, since it uses it until its last
// round.
TestBus::Service::~Service() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(connection_);
}

// Must not be called from a handler: that runs on the service's thread, which would then wait for
// an emission only it can perform.
void TestBus::Service::emit(const std::string& path, const std::string& interface, const std::string& member,
                             bool value) {
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    {
        const std::lock_guard lock(emitting_);
        emissions_.push_back([=, this] {
            sd_bus_emit_signal(connection_, path.c_str(), interface.c_str(), member.c_str(), "b", value ? 1 : 0);
            sd_bus_flush(connection_);
            sent->set_value();
        });
    }
    done.wait();
}

// Returning 1 marks the call as handled even if the handler sent no reply, so sd-bus does not
// answer with an error of its own and the caller really is left waiting. Anything but a method
// call is passed on with 0.
int TestBus::Service::dispatch(sd_bus_message* message, void* self, void*) {
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    static_cast<Service*>(self)->handler_(message);
    return 1;
}

}  // namespace vorna::test
