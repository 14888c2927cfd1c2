// asNobody: runs a check in a forked child that has become uid and gid 65534, for what an unprivileged user may
// do when the tests run as root.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vorna::test {

/// The failure text `check` gives in the child ("" when it passed); a child that could not become the user, or
/// ended in another way, gives a text saying so.
inline std::string asNobody(const std::function<std::string()>& check) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(report[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const auto failure = check();
        (void)!::write(report[1], failure.data(), failure.size());
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(report[1]);
    std::string failure(256, '\0');
    const ssize_t got = ::read(report[0], failure.data(), failure.size());
    failure.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "the child was lost";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "the child could not become uid 65534";
    if (!failure.empty()) return failure;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the child ended abnormally";
}

}  // namespace vorna::test
