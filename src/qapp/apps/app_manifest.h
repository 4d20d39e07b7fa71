#pragma once
// manifest.json of app and agent packages (Manifest, with its OAuth needs,
// signature block, window settings and setup wizard) and a package's
// signatures.json (SignaturesFile), under the strict record rules of
// core/json_record.h. The readers check JSON types only; the vocabularies
// of the manifest (capabilities, permissions, qualified names) are the
// manifest validation's, digests and signatures the installers'.
//
// Of these only the window settings are written: compact, every member
// present, "title" null when absent, as the agents table keeps them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "qapp/setup_wizard.h"

namespace orvo::qapp {

struct OAuthRequirement {
    std::string provider;
    std::vector<std::string> scopes;
    bool operator==(const OAuthRequirement&) const = default;
};

// The "signature" block; its keys are snake_case.
struct ManifestSignature {
    std::string algorithm;
    std::string key_id;
    std::string binary_hash;
    std::string manifest_signature;
    std::string binary_signature;
    bool operator==(const ManifestSignature&) const = default;
};

// The window of an app.
struct AppWindowConfig {
    std::uint32_t width = 1024;
    std::uint32_t height = 768;
    bool resizable = true;
    std::optional<std::string> title;
    bool operator==(const AppWindowConfig&) const = default;
};

// The 19 members of manifest.json in declaration order.
struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::string type;
    std::string description;
    std::string author;
    std::string code;
    std::vector<std::string> tags;
    std::string runtime = "local";
    std::string protocol = "grpc";
    std::optional<ManifestSignature> signature;
    std::uint32_t startup_timeout = 0;  // seconds; 0 stands for 10
    std::vector<std::string> provides;
    std::vector<std::string> permissions;
    std::vector<std::string> overrides;
    std::vector<OAuthRequirement> oauth;
    std::vector<std::string> implements;
    std::optional<AppWindowConfig> window;
    std::optional<ArtifactSetup> setup;
    bool operator==(const Manifest&) const = default;
};

// signatures.json; its keys are camelCase.
struct SignaturesFile {
    std::optional<std::string> manifest_signature;  // "manifestSignature"
    std::optional<std::string> binary_sha256;       // "binarySha256"
    std::optional<std::string> binary_signature;    // "binarySignature"
    std::map<std::string, std::string> files;       // archive entry name -> SHA-256
    bool operator==(const SignaturesFile&) const = default;
};

const core::JsonRecord<OAuthRequirement>& json_record(core::JsonTag<OAuthRequirement>);
const core::JsonRecord<ManifestSignature>& json_record(core::JsonTag<ManifestSignature>);
const core::JsonRecord<AppWindowConfig>& json_record(core::JsonTag<AppWindowConfig>);
const core::JsonRecord<Manifest>& json_record(core::JsonTag<Manifest>);
const core::JsonRecord<SignaturesFile>& json_record(core::JsonTag<SignaturesFile>);

// Whole documents; the reader's error (text() adds the position) otherwise.
core::JsonResult<Manifest> read_manifest(std::string_view text);
core::JsonResult<SignaturesFile> read_signatures_file(std::string_view text);
core::JsonResult<AppWindowConfig> read_window_config(std::string_view text);

// {"width":W,"height":H,"resizable":B,"title":T|null}
std::string window_config_text(const AppWindowConfig& window);

}  // namespace orvo::qapp
