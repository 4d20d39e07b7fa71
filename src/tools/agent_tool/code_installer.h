#pragma once
// The install-code handling as the `agent` tool sees it: one operation that
// takes the code as the model wrote it and answers with a text that tells
// success and failure alike. The application puts its installer in the
// slot once it exists; until then installs are refused.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvo::tools {

class CodeInstaller {
public:
    virtual ~CodeInstaller() = default;
    virtual std::string install(std::string_view code) = 0;
};

class CodeInstallerSlot {
public:
    void set(std::shared_ptr<CodeInstaller> installer) {
        std::lock_guard lk(mu_);
        value_ = std::move(installer);
    }
    std::shared_ptr<CodeInstaller> get() const {
        std::lock_guard lk(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<CodeInstaller> value_;
};

}  // namespace orvo::tools
