#pragma once
// Sets or unsets environment variables for one test and puts the old values
// back when it goes. It goes through core's environment lock: background
// work of an earlier run (a memory extraction, a summary) may still be
// reading the environment through it.
#include <map>
#include <optional>
#include <string>

#include "core/env.h"

namespace orvo::test {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, old] : saved_) {
            if (old) (void)core::env::set(name, *old);
            else (void)core::env::unset(name);
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        (void)core::env::set(name, value);
    }
    void unset(const std::string& name) {
        save(name);
        (void)core::env::unset(name);
    }

private:
    void save(const std::string& name) {
        if (saved_.count(name)) return;
        saved_[name] = core::env::get(name);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvo::test
