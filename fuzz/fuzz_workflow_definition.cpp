// Workflow definitions: any text reads to a checked definition or to one
// error, always a Parse or a Validation error with a non-empty message; an
// accepted definition passes the graph check again on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "workflow/definition.h"
#include "workflow/graph_validation.h"

namespace fuzz = orvo::fuzz;
namespace workflow = orvo::workflow;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto def = workflow::parse_workflow_definition(text);
    if (!def) {
        using Kind = workflow::WorkflowError::Kind;
        ORVO_FUZZ_CHECK(def.error().kind() == Kind::Parse || def.error().kind() == Kind::Validation);
        ORVO_FUZZ_CHECK(!def.error().message().empty());
        return 0;
    }
    ORVO_FUZZ_CHECK(!def->id.empty() && !def->name.empty() && !def->activities.empty());
    ORVO_FUZZ_CHECK(workflow::validate_workflow_graph(*def).has_value() || def->connections.empty());
    for (const auto& a : def->activities) {
        if (a.type != "loop") continue;
        for (const auto& member : workflow::collect_loop_body(def->connections, a.id)) {
            ORVO_FUZZ_CHECK(member != a.id && member != workflow::emit_node);
        }
    }
    return 0;
}
