/*
 * Replaces the import specifiers of a transpiled module with addresses under a base.
 * component_import_rule decides the fate of one specifier, and rewrite_component_imports splices
 * the results into the code. The addresses it builds name one React version throughout, because
 * hooks break when a component and its libraries load different copies of React.
 */
#include "render/component_imports.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvo::render {

ImportRule component_import_rule(std::string_view s, std::string_view base) {
    using Action = ImportRule::Action;
    const std::string_view v = kReactVersion;
    // The exact React names come before the general rule at the end, which would otherwise give
    // React itself a deps query.
    if (s == "react") return {Action::Rewrite, fmt::format("{}/react@{}", base, v)};
    if (s == "react-dom") return {Action::Rewrite, fmt::format("{}/react-dom@{}?deps=react@{}", base, v, v)};
    if (s == "react/jsx-runtime" || s == "react/jsx-dev-runtime") {
        return {Action::Rewrite, fmt::format("{}/react@{}/jsx-runtime", base, v)};
    }
    // "react-dom/client" becomes base/react-dom@V/client?deps=react@V, with V the React version.
    if (s.starts_with("react-dom/")) {
        return {Action::Rewrite,
                fmt::format("{}/react-dom@{}/{}?deps=react@{}", base, v, s.substr(std::string_view("react-dom/").size()), v)};
    }
    if (s.starts_with("./") || s.starts_with("../") || s.starts_with("/")) {
        return {Action::Refuse, fmt::format("import \"{}\" is a file path \u2014 interactive artifacts are single-file "
                                            "components. Inline that code into the component and convert again",
                                            s)};
    }
    // The slash is part of the test, so a scoped package such as "@scope/pkg" passes on to the
    // package rule.
    if (s.starts_with("@/") || s.starts_with("~/")) {
        return {Action::Refuse,
                fmt::format("import \"{}\" is a project-path alias \u2014 component libraries like shadcn/ui are not "
                            "available here. Build that UI with plain JSX elements styled with Tailwind classes (or a "
                            "real npm package), then convert again",
                            s)};
    }
    if (s.starts_with("http://") || s.starts_with("https://")) return {Action::Keep, {}};
    return {Action::Rewrite, fmt::format("{}/{}?deps=react@{},react-dom@{}", base, s, v, v)};
}

std::expected<std::string, RenderError> rewrite_component_imports(const TranspiledComponent& module,
                                                                  std::string_view base) {
    std::string code;
    std::string refusal;
    std::size_t copied = 0;
    for (const ComponentImport& item : module.imports) {
        // Skipping these also keeps the length item.begin - copied from going below zero. The
        // imports must come in order of position, or an earlier one is passed over here.
        if (item.begin < copied) continue;  // overlapping ranges are not from one module
        const ImportRule rule = component_import_rule(item.specifier, base);
        if (rule.action == ImportRule::Action::Refuse) refusal = rule.text;
        if (rule.action != ImportRule::Action::Rewrite) continue;
        // Copies the untouched code since the last replacement. The item's range has to cover the
        // quotes as well, since dump writes its own.
        code.append(module.code, copied, item.begin - copied);
        // A string literal of the address, escaped as JSON (valid JavaScript).
        code += nlohmann::json(rule.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        copied = item.end;
    }
    // One refused import fails the whole module, so partly rewritten code is not returned.
    if (!refusal.empty()) return render_failure(refusal);
    // The rest after the last replacement, or the whole code when nothing was rewritten.
    code.append(module.code, copied);
    return code;
}

}  // namespace orvo::render
