// IoPriority: a thread's I/O scheduling class through ioprio_get/ioprio_set.
#pragma once

#include <sys/types.h>

namespace vorna::IoPriority {

// The kernel's class numbers (include/uapi/linux/ioprio.h). That header is not included: since Linux 6.1.194
// it declares a function with a parameter named "class", which C++ cannot compile.
inline constexpr int none = 0;
inline constexpr int idle = 3;

/// The I/O class of thread `tid` (0: the caller); -1 when it cannot be read.
int classOf(pid_t tid);

/// Sets thread `tid`'s I/O class at level 0; false when the kernel refuses.
bool set(pid_t tid, int ioClass);

}  // namespace vorna::IoPriority
