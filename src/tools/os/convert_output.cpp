/*
 * Works out a convert call's output path from its arguments alone, swapping only the last
 * extension of the source: "/a/b.tar.gz" with `to` "docx" gives "/a/b.tar.docx".
 */
#include "tools/os/convert_output.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tools/os/path_checks.h"

namespace orvo::tools::os {

std::string converted_output_path(const nlohmann::json& input) {
    const auto path = input.find("path");
    if (path == input.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return {};
    std::filesystem::path output = expand_path_text(path->get<std::string>());
    const auto to = input.find("to");
    output.replace_extension(to != input.end() && to->is_string() ? to->get<std::string>() : std::string("pdf"));
    return output.string();
}

}  // namespace orvo::tools::os
