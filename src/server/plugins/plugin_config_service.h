#pragma once
// A plugin's declared settings (its manifest's configSchema) with their
// current values, and saving new values: stored in plugin_settings (secret
// ones sealed), copied into the store's environment values for the
// plugin's next processes, and the "plugin" tool's definition refreshed.
//
//   PluginConfigService config(plugins, store, encryptor, tools.get());
//   if (auto done = config.save(slug, values); !done) answer(done.error());
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/plugins/plugin_capabilities.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}
namespace orvo::secrets {
class CredentialEncryptor;
}
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

// What a secret value reads as; sent back, it keeps the stored value.
inline constexpr std::string_view kMaskedValue = "********";

struct PluginConfigItem {
    qapp::PluginConfigField field;
    std::string value;  // masked when the field or its stored row is secret
};

class PluginConfigService {
public:
    PluginConfigService(qapp::PluginStore& plugins, const db::Store& store,
                        const secrets::CredentialEncryptor& encryptor, tools::ToolRegistry* tools)
        : plugins_(plugins), store_(store), encryptor_(encryptor), tools_(tools) {}

    // NotFound for a plugin in neither folder.
    types::Result<std::vector<PluginConfigItem>> read(std::string_view slug) const;

    // Members that are neither declared keys nor sign-in variable names are
    // skipped. A required key missing from `values` is a Validation error
    // and nothing is written; the rows are written in one transaction, so a
    // failure leaves the stored values and the environment as they were.
    // An empty value removes the variable from the environment.
    types::Result<void> save(std::string_view slug, const std::map<std::string, std::string>& values) const;

private:
    qapp::PluginStore& plugins_;
    const db::Store& store_;
    const secrets::CredentialEncryptor& encryptor_;
    tools::ToolRegistry* tools_;
};

}  // namespace orvo::server
