/*
 * Turns the artifact update settings into compact JSON text and back. Writing goes from the public
 * struct straight through a JsonWriter, while reading fills a private stored struct, whose record
 * says which keys must be present, and copies that into the public one. The key names stand both
 * in the record and in the writer, so a renamed key has to change in both places or written text
 * no longer reads back.
 */
#include "db/artifact_settings.h"

#include "core/json_record.h"
#include "core/json_write.h"

namespace orvo::db {

namespace {

// The stored form: every key required except "connectors".
struct StoredArtifactUpdateSettings {
    bool agents = true;
    bool skills = true;
    bool plugins = true;
    bool connectors = true;
    std::uint32_t check_interval_hours = 6;
};

const core::JsonRecord<StoredArtifactUpdateSettings>& json_record(core::JsonTag<StoredArtifactUpdateSettings>) {
    using R = StoredArtifactUpdateSettings;
    static const core::JsonRecord<R> record("ArtifactUpdateSettings", {
        core::json_required("agents", &R::agents),
        core::json_required("skills", &R::skills),
        core::json_required("plugins", &R::plugins),
        core::json_field("connectors", &R::connectors),
        core::json_required("checkIntervalHours", &R::check_interval_hours).alias("check_interval_hours"),
    });
    return record;
}

}  // namespace

std::string artifact_update_settings_json(const ArtifactUpdateSettings& s) {
    core::JsonWriter w;
    w.begin_object();
    w.key("agents"); w.value(s.agents);
    w.key("skills"); w.value(s.skills);
    w.key("plugins"); w.value(s.plugins);
    w.key("connectors"); w.value(s.connectors);
    w.key("checkIntervalHours"); w.value(s.check_interval_hours);
    w.end_object();
    return w.take();
}

std::expected<ArtifactUpdateSettings, std::string> read_artifact_update_settings(std::string_view text) {
    auto s = core::read_json<StoredArtifactUpdateSettings>(text);
    if (!s) return std::unexpected(s.error().text());
    // The values are matched by position, so this order must follow the members of
    // ArtifactUpdateSettings; two swapped bools would still compile.
    return ArtifactUpdateSettings{s->agents, s->skills, s->plugins, s->connectors, s->check_interval_hours};
}

}  // namespace orvo::db
