// The SKILL.md text of a new skill: the first line of the input is the name,
// the rest the content. A name the rule admits always reads back from the
// generated front matter as exactly itself, and a name the loader's own
// check admits gives a file that parses as a skill of that name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/yaml_doc.h"
#include "fuzz_support.h"
#include "server/skills/skill_file_text.h"
#include "tools/skills/skill.h"

namespace fuzz = orvo::fuzz;
namespace tools = orvo::tools;
using orvo::config::YamlNode;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

namespace {

// The scalar text of the mapping member `key`; none when absent or not a scalar.
const YamlNode* member(const YamlNode& doc, std::string_view key) {
    for (const auto& [k, v] : doc.entries)
        if (k.text == key) return &v;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto lf = input.find('\n');
    const std::string_view name = input.substr(0, lf);
    const std::string_view content = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

    const std::string scalar = orvo::server::yaml_scalar(name);
    ORVO_FUZZ_CHECK(!scalar.empty());
    const std::string text = orvo::server::new_skill_file_text(name, content);
    if (!orvo::server::check_skill_name(name)) return 0;
    if (text == content) return 0;  // the content brought its own front matter
    ORVO_FUZZ_CHECK(text.starts_with("---\nname: " + scalar + "\ndescription: " + scalar + "\n---\n"));
    auto split = tools::split_front_matter(text);
    if (!split) return 0;  // a name that is not UTF-8 (the routes only see UTF-8)
    auto doc = orvo::config::parse_yaml(split->first);
    ORVO_FUZZ_CHECK(doc.has_value());
    ORVO_FUZZ_CHECK(doc->kind == YamlNode::Kind::Mapping);
    for (const char* key : {"name", "description"}) {
        const YamlNode* v = member(*doc, key);
        ORVO_FUZZ_CHECK(v != nullptr);
        ORVO_FUZZ_CHECK(v->kind == YamlNode::Kind::Scalar || v->kind == YamlNode::Kind::Null);
        ORVO_FUZZ_CHECK(v->text == name);
    }
    tools::Skill probe;
    probe.name = std::string(name);
    probe.description = std::string(name);
    if (tools::validate_skill(probe)) {
        auto skill = tools::parse_skill_front_matter(text);
        ORVO_FUZZ_CHECK(skill.has_value());
        ORVO_FUZZ_CHECK(skill->name == name);
    }
    return 0;
}
