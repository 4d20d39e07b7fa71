#include "tools/desktop/image_result.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dir.h"
#include "core/encoding.h"
#include "core/uuid.h"

namespace orvo::tools {

ToolResult tool_result_with_image(std::string_view bytes, std::string_view media_type, std::string text) {
    ToolResult r = tool_result_ok(std::move(text));
    r.image_url = fmt::format("data:{};base64,{}", media_type, core::encode_base64(bytes));
    const std::string_view ext = media_type.find("png") != std::string_view::npos    ? "png"
                                 : media_type.find("webp") != std::string_view::npos ? "webp"
                                                                                     : "jpg";
    auto dir = config::resolve_data_dir();
    if (!dir) return r;
    const auto folder = *dir / "files";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return r;
    const std::string name = fmt::format("capture-{}.{}", core::new_uuid_v4(), ext);
    const auto path = folder / name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(path, ec);
            return r;
        }
    }
    r.content = fmt::format("{}\nSaved to: {}.\nTo share or display this image, use the path {} (served at /api/v1/files/{}).",
                            r.content, path.string(), path.string(), name);
    return r;
}

}  // namespace orvo::tools
