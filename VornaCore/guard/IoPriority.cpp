// IoPriority: the two ioprio system calls for one thread and the value layout they share.
#include "VornaCore/guard/IoPriority.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace vorna::IoPriority {
namespace {

constexpr int whoProcess = 1;  // IOPRIO_WHO_PROCESS: a thread id
constexpr int classShift = 13;
constexpr long classMask = 0x07;

}  // namespace

int classOf(pid_t tid) {
    const long value = ::syscall(SYS_ioprio_get, whoProcess, tid);
    return value < 0 ? -1 : static_cast<int>((value >> classShift) & classMask);
}

bool set(pid_t tid, int ioClass) {
    return ::syscall(SYS_ioprio_set, whoProcess, tid, ioClass << classShift) == 0;
}

}  // namespace vorna::IoPriority
