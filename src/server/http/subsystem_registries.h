#pragma once
// What a subsystem's start function adds to, besides the handle it returns:
// the API handlers it serves and the tools it brings. A subsystem registers
// both from its own folder, so that neither the handler composition
// (api_handlers.cpp) nor the built-in tool list names it.
//
//   std::unique_ptr<UpdateChecker> start_updates(UpdateInputs in, SubsystemRegistries into);
//   ...
//   into.handlers.set("check_update", ...);
//   if (into.tools) into.tools->register_tool(...);
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

class ApiHandlers;

struct SubsystemRegistries {
    // Bound to their routes with every other handler whenever a router is
    // built (a route whose name nobody binds answers 501).
    ApiHandlers& handlers;
    // The tools every run offers; empty when the tool registry was not made.
    tools::ToolRegistry* tools = nullptr;
};

}  // namespace orvo::server
