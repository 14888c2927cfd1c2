// EngineService::daemon: one service per user, the tick timer, and the orderly end at SIGTERM or SIGINT.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/CaughtSignal.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/RepeatingTimer.h"
#include "VornaCore/process/ProcessTable.h"

#include <condition_variable>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>

namespace vorna {

int EngineService::daemon(Options options) {
    const auto store = options.store;
    if (const auto made = VornaStore::ensureDirectory(store); !made) {
        std::cerr << "rureredo: " << made.error().message << std::endl;
        return 1;
    }
    auto lock = FileLock::tryAcquire(store / lockName);
    if (!lock) {
        std::cerr << "rureredo: " << lock.error().message << std::endl;
        return 1;
    }
    if (!*lock) {
        std::cerr << "rureredo: the engine service already runs for this user (" << FileLock::lockPath(store / lockName).string()
                  << " is held)" << std::endl;
        return 1;
    }

    // The service samples the process table every tick for as long as it runs: room to keep its folders open.
    ProcessTable::raiseOpenFileLimit();

    // The ticks, the exits of limited processes and the signals share one serial queue: they never overlap,
    // and a signal is handled after the tick in progress has finished.
    Executor::SerialQueue queue("vorna.engine.tick");
    std::mutex mutex;
    std::condition_variable ended;
    bool ending = false;
    const auto end = [&] {
        const std::lock_guard guard(mutex);
        ending = true;
        ended.notify_all();
    };
    auto terminate = CaughtSignal::watch(SIGTERM, queue, end);
    auto interrupt = CaughtSignal::watch(SIGINT, queue, end);

    auto service = std::make_shared<EngineService>(std::move(options), queue);
    service->say("engine service started; a tick every " + std::to_string(static_cast<int>(tickEvery)) + " s");
    {
        RepeatingTimer timer(CLOCK_MONOTONIC, tickEvery, queue, service, [raw = service.get()] { raw->tick(); });
        std::unique_lock wait(mutex);
        ended.wait(wait, [&] { return ending; });
    }
    terminate.cancel();
    interrupt.cancel();
    // On the queue, after any exit report still running there: nothing of the service runs while it goes.
    std::promise<void> gone;
    queue.submit([&] {
        service->stop();
        service->say("engine service stopped");
        service.reset();
        gone.set_value();
    });
    gone.get_future().wait();
    return 0;
}

}  // namespace vorna
