#pragma once
// Permission categories (the families of tool behaviour the user switches
// on or off) and the classifiers of tool input they rest on.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

struct PermissionCategory {
    std::string_view id;
    std::string_view title;
    std::string_view description;
};

// The eight categories, in their listing order (chat first, system last).
std::span<const PermissionCategory> permission_categories();

// The title of a category; an unknown id is returned unchanged.
std::string permission_category_title(std::string_view id);

// The category a call falls under, or nothing when no category applies.
std::optional<std::string> resource_permission_category(std::string_view tool, const nlohmann::json& input);

// An `os` call that organises files (rename, delete, remove, mkdir, rmdir,
// trash, copy; move with a target) given with a path and without a resource.
bool is_file_organize_call(const nlohmann::json& input);

// The `os` resource an action name implies, or "".
std::string_view os_resource_names(std::string_view action);

// The `os` resource implied by the input's members, or "".
std::string_view organizer_field_names(const nlohmann::json& input);

// The resource names the `os` tool accepts, in their listing order.
std::span<const std::string_view> os_resources();

// The resource an `os` call addresses, inferred the way the `os` tool
// routes it: the "resource" text; else an action that names a resource;
// else the resource of the action; else the one implied by the members.
// A file-organising call is a "file" call. "" when nothing can be derived.
std::string os_call_resource(const nlohmann::json& input);

// True when ORVO_SERVER_MODE is set, whatever its value.
bool is_server_mode();

}  // namespace orvo::tools
