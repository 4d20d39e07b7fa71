/*
 * Adapts the skill loader to the interface through which the execute tool sees skills. A lookup
 * follows the loader's agent rules and comes back as a record of copied fields. Later calls take
 * that record and do not ask the loader again: resources are read from its base folder, secret
 * values from the store by skill name at each request.
 */
#include "tools/skills/execute_reader.h"

#include <nlohmann/json.hpp>

#include "tools/skills/loader.h"
#include "tools/skills/resources.h"

namespace orvo::tools {
namespace {

class LoaderSkillReader final : public SkillReader {
public:
    LoaderSkillReader(std::shared_ptr<const SkillLoader> loader, std::shared_ptr<db::Store> store)
        : loader_(std::move(loader)), store_(std::move(store)) {}

    std::optional<SkillRecord> get_skill(std::string_view name,
                                         std::optional<std::string_view> agent_id) const override {
        std::optional<std::string> agent;
        if (agent_id) agent = std::string(*agent_id);
        auto s = loader_->get(name, agent);
        if (!s) return std::nullopt;
        SkillRecord r;
        r.name = s->name;
        r.base_dir = s->base_dir;
        r.capabilities = s->capabilities;
        // An absent or non-array entry adds no domains, and array items that are not strings are
        // passed over.
        if (auto it = s->metadata.find("allowed_domains"); it != s->metadata.end() && it->second->is_array()) {
            for (const auto& d : *it->second)
                if (d.is_string()) r.allowed_domains.push_back(d.get<std::string>());
        }
        r.secrets = skill_secret_declarations(*s);
        r.resource_files = list_skill_resources(*s);
        return r;
    }

    std::expected<std::string, std::string> read_resource(const SkillRecord& skill,
                                                          std::string_view relative_path) const override {
        // Just the name and base folder are carried over; the other fields have their defaults
        // while the resource is read.
        Skill s;
        s.name = skill.name;
        s.base_dir = skill.base_dir;
        return read_skill_resource(s, relative_path);
    }

    // Keeps three outcomes apart: an error when the store read fails, an empty optional when there
    // is no store or no such key, and otherwise the value.
    std::expected<std::optional<std::string>, std::string> secret_value(const SkillRecord& skill,
                                                                        std::string_view key) const override {
        if (!store_) return std::optional<std::string>{};
        auto values = skill_secret_values(*store_, skill.name);
        if (!values) return std::unexpected(values.error());
        for (auto& [k, v] : *values)
            if (k == key) return std::optional<std::string>(std::move(v));
        return std::optional<std::string>{};
    }

private:
    std::shared_ptr<const SkillLoader> loader_;
    std::shared_ptr<db::Store> store_;
};

}  // namespace

std::shared_ptr<const SkillReader> make_loader_skill_reader(std::shared_ptr<const SkillLoader> loader,
                                                            std::shared_ptr<db::Store> store) {
    // get_skill uses the loader without a check, so no reader is made around a null one. A null
    // store is accepted.
    if (!loader) return nullptr;
    return std::make_shared<LoaderSkillReader>(std::move(loader), std::move(store));
}

}  // namespace orvo::tools
