// ScopedVariable: one environment variable set or unset for a test's scope, then put back.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vorna::test {

class ScopedVariable {
public:
    /// `value` absent: the variable is unset.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        set(value);
    }
    ~ScopedVariable() { set(saved_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) ::setenv(name_, value->c_str(), 1);
        else ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace vorna::test
