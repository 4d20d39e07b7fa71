#pragma once
// The note that tells the model where a chat from the embedded widget comes
// from: the app it runs inside, what is open there (project, task, page,
// intent) and a hint to use that app's tools. The "verified" app is the one
// the transport vouches for; none does yet, so it is passed only by callers
// that know it.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

// None when neither a context nor a verified app is given.
std::optional<std::string> build_embed_origin_context(const nlohmann::json* context,
                                                      const std::optional<std::string>& verified_app);

}  // namespace orvo::server
