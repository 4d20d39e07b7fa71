#pragma once
// The gateway's rotated access token, kept between runs in
// "orvoai_token.cache" in the data directory: the stored-credential form
// ("enc:..."), never the token itself, mode 0600, replaced atomically.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::comm {

inline constexpr std::string_view kTokenCacheFile = "orvoai_token.cache";

// Seals and writes the token; the encryptor's or the file system's reason
// otherwise (the file is then left as it was).
std::expected<void, std::string> write_cached_gateway_token(const std::filesystem::path& data_dir,
                                                            std::string_view token);
// The token read back through the credential decryption (a plain token in
// the file passes as it is); none when the file is missing, empty or cannot
// be opened.
std::optional<std::string> read_cached_gateway_token(const std::filesystem::path& data_dir);
// Removes the file (a missing one is fine): the account's token changed.
void remove_cached_gateway_token(const std::filesystem::path& data_dir);

}  // namespace orvo::comm
