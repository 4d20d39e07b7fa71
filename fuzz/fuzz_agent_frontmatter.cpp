// AGENT.md front matter: any text reads to the four keys and the body or to
// the one "invalid YAML frontmatter: " error; what reads renders to a text
// that reads back to the same record and body; the line edit of the name and
// description always reads back to the values asked for.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "server/agents/agent_frontmatter.h"

namespace fuzz = orvo::fuzz;
using orvo::server::AgentFrontmatter;

namespace {

bool same_cost(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same(const AgentFrontmatter& a, const AgentFrontmatter& b) {
    if (a.name != b.name || a.description != b.description || a.skills != b.skills) return false;
    if (a.pricing.has_value() != b.pricing.has_value()) return false;
    return !a.pricing || (a.pricing->model == b.pricing->model && same_cost(a.pricing->cost, b.pricing->cost));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto md = orvo::server::parse_agent_frontmatter(text);
    if (!md) {
        ORVO_FUZZ_CHECK(md.error().to_string().starts_with("validation error: invalid YAML frontmatter: "));
        return 0;
    }
    const auto& f = md->front;
    const std::string rendered = orvo::server::render_agent_md(f.name, f.description, f.skills, f.pricing, md->body);
    auto again = orvo::server::parse_agent_frontmatter(rendered);
    ORVO_FUZZ_CHECK(again.has_value());
    ORVO_FUZZ_CHECK(same(again->front, f));
    ORVO_FUZZ_CHECK(again->body == md->body);

    const std::string name = f.description + "\"\n x";
    const std::string edited = orvo::server::set_frontmatter_lines(text, name, f.name);
    auto read = orvo::server::parse_agent_frontmatter(edited);
    ORVO_FUZZ_CHECK(read.has_value());
    ORVO_FUZZ_CHECK(read->front.name == name && read->front.description == f.name);
    ORVO_FUZZ_CHECK(read->front.skills == f.skills);
    return 0;
}
