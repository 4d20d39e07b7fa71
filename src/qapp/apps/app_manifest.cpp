/*
 * Maps the manifest, its signature data and the app window settings to and from JSON. Each
 * json_record overload describes one struct as a table of key names and member pointers, and the
 * core record layer picks the overload by its JsonTag argument. The read and write functions at
 * the end hold no parsing logic of their own; they only name the type, and the tables decide the
 * rest. A change to the accepted or written format is therefore made in a table.
 */
#include "qapp/apps/app_manifest.h"

namespace orvo::qapp {

const core::JsonRecord<OAuthRequirement>& json_record(core::JsonTag<OAuthRequirement>) {
    using R = OAuthRequirement;
    // A function-local static is built once, on the first call, and that initialisation is
    // thread-safe. The reference returned stays valid until the program's static objects are
    // destroyed, so callers need not copy the record. The other tables here work the same way.
    static const core::JsonRecord<R> record("OAuthRequirement", {
                                                                    core::json_required("provider", &R::provider),
                                                                    core::json_field("scopes", &R::scopes),
                                                                });
    return record;
}

// No entry is marked as required, so the table by itself does not ensure that a signature block is
// complete; code that uses one has to allow for missing parts.
const core::JsonRecord<ManifestSignature>& json_record(core::JsonTag<ManifestSignature>) {
    using R = ManifestSignature;
    // The order of entries is part of the format: the record layer writes keys in this order and
    // also accepts an array of the values by position. Inserting an entry in the middle shifts the
    // meaning of such arrays, so the end is the place for a new one.
    static const core::JsonRecord<R> record("ManifestSignature",
                                            {
                                                core::json_field("algorithm", &R::algorithm),
                                                core::json_field("key_id", &R::key_id),
                                                core::json_field("binary_hash", &R::binary_hash),
                                                core::json_field("manifest_signature", &R::manifest_signature),
                                                core::json_field("binary_signature", &R::binary_signature),
                                            });
    return record;
}

const core::JsonRecord<AppWindowConfig>& json_record(core::JsonTag<AppWindowConfig>) {
    using R = AppWindowConfig;
    // An absent title is still written, as "title":null, so the key is present in the output
    // either way.
    static const core::JsonRecord<R> record("AppWindowConfig",
                                            {
                                                core::json_field("width", &R::width),
                                                core::json_field("height", &R::height),
                                                core::json_field("resizable", &R::resizable),
                                                core::json_field("title", &R::title).null_when_absent(),
                                            });
    return record;
}

// Just name and version are required. The id is an ordinary field, so a manifest without one still
// gets through this table, and code that relies on an id has to check for it.
const core::JsonRecord<Manifest>& json_record(core::JsonTag<Manifest>) {
    using R = Manifest;
    static const core::JsonRecord<R> record("Manifest", {
                                                            core::json_field("id", &R::id),
                                                            core::json_required("name", &R::name),
                                                            core::json_required("version", &R::version),
                                                            core::json_field("type", &R::type),
                                                            core::json_field("description", &R::description),
                                                            core::json_field("author", &R::author),
                                                            core::json_field("code", &R::code),
                                                            core::json_field("tags", &R::tags),
                                                            core::json_field("runtime", &R::runtime),
                                                            core::json_field("protocol", &R::protocol),
                                                            core::json_field("signature", &R::signature),
                                                            core::json_field("startup_timeout", &R::startup_timeout),
                                                            core::json_field("provides", &R::provides),
                                                            core::json_field("permissions", &R::permissions),
                                                            core::json_field("overrides", &R::overrides),
                                                            core::json_field("oauth", &R::oauth),
                                                            core::json_field("implements", &R::implements),
                                                            core::json_field("window", &R::window),
                                                            core::json_field("setup", &R::setup),
                                                        });
    return record;
}

// The keys here are in camel case, unlike the snake case ones of ManifestSignature:
// "manifestSignature" here, "manifest_signature" there. The strings are the file format and the
// member names are not, so a member can be renamed freely but a key cannot.
const core::JsonRecord<SignaturesFile>& json_record(core::JsonTag<SignaturesFile>) {
    using R = SignaturesFile;
    static const core::JsonRecord<R> record("SignaturesFile",
                                            {
                                                core::json_field("manifestSignature", &R::manifest_signature),
                                                core::json_field("binarySha256", &R::binary_sha256),
                                                core::json_field("binarySignature", &R::binary_signature),
                                                core::json_field("files", &R::files),
                                            });
    return record;
}

// The result of the record layer is passed on unchanged, so a caller must look at the JsonResult
// before using the manifest.
core::JsonResult<Manifest> read_manifest(std::string_view text) { return core::read_json<Manifest>(text); }

core::JsonResult<SignaturesFile> read_signatures_file(std::string_view text) {
    return core::read_json<SignaturesFile>(text);
}

core::JsonResult<AppWindowConfig> read_window_config(std::string_view text) {
    return core::read_json<AppWindowConfig>(text);
}

// The counterpart of read_window_config: both go through the same AppWindowConfig table, so a key
// changed there changes in reading and writing together. Text stored under the old key would then
// no longer match.
std::string window_config_text(const AppWindowConfig& window) { return core::write_json(window); }

}  // namespace orvo::qapp
