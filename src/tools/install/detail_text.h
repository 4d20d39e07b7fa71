#pragma once
// The texts a marketplace item's detail carries for its files.
#include <optional>
#include <string>

namespace orvo::comm {
struct SkillDetail;
}

namespace orvo::tools {

// Its "manifest" (a non-empty string as it is, another non-null value as
// compact JSON), else its non-empty "contentMd", else none.
std::optional<std::string> detail_content_text(const comm::SkillDetail& detail);

}  // namespace orvo::tools
