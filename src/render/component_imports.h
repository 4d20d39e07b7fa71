#pragma once
// Where a component page's imports point: React pinned to one version on a
// public ES-module CDN, other packages from the same CDN with that React,
// full addresses as written, and local files or project-path aliases
// refused with a text telling the author what to change.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "render/node_renderer.h"
#include "render/render_error.h"

namespace orvo::render {

inline constexpr std::string_view kReactVersion = "18.3.1";

struct ImportRule {
    enum class Action { Rewrite, Keep, Refuse };
    Action action = Action::Keep;
    std::string text;  // the address (Rewrite) or the refusal (Refuse)
};

// The rule for one import declaration's specifier; `cdn_base` has no
// trailing slash.
ImportRule component_import_rule(std::string_view specifier, std::string_view cdn_base);

// The module's code with each import's source string replaced by its
// address; when any import is refused, the last refusal.
std::expected<std::string, RenderError> rewrite_component_imports(const TranspiledComponent& module,
                                                                  std::string_view cdn_base);

}  // namespace orvo::render
