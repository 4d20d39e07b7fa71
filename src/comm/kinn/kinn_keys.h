#pragma once
// The stable keys under which a local agent is known in a Kinn (the
// marketplace list query is cloud_api.h's marketplace_list_query). Pure and byte-identical on every
// machine: the keys are stored in the cloud and compared later.
#include <string>
#include <string_view>

namespace orvo::comm {

// "bot_" and the first 8 characters of the bot id without their hyphens.
std::string bot_slug(std::string_view bot_id);
// a-z, 0-9 and single '-' between them; possibly empty.
std::string slugify(std::string_view agent_name);
// bot_slug + "_" + slugify.
std::string join_slugs(std::string_view bot_id, std::string_view agent_name);

}  // namespace orvo::comm
