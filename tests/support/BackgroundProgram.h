// BackgroundProgram: an outside program (a daemon kept in the foreground) that a test runs beside itself,
// ended and reaped with the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorna::test {

class BackgroundProgram {
public:
    /// Starts `words`, the program's absolute path first, with `environment` ("NAME=value") as its whole
    /// environment and its standard output and error appended to `log` (discarded when empty).
    BackgroundProgram(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                      const std::string& log = {});
    /// SIGTERM, then waits for it.
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }

    /// This process's environment with `extra` after it.
    static std::vector<std::string> ourEnvironmentWith(const std::vector<std::string>& extra);
    /// The strings as exec and posix_spawn take them: pointers into `strings`, then a null pointer.
    static std::vector<char*> pointers(const std::vector<std::string>& strings);

private:
    pid_t pid_ = -1;
};

}  // namespace vorna::test
