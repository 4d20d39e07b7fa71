/*
 * Encrypts the gateway token into one file under the data directory, decrypts it back and deletes
 * it. Reading turns every failure into "no token", so a damaged cache is handled like a missing
 * one, while writing hands the reason back. No token is held here between calls.
 */
#include "comm/gateway/token_cache.h"

#include "core/fs.h"
#include "core/log.h"
#include "secrets/credential.h"

namespace orvo::comm {

std::expected<void, std::string> write_cached_gateway_token(const std::filesystem::path& data_dir,
                                                            std::string_view token) {
    // Sealing comes first, so a failed encryption returns before the file is touched.
    auto sealed = secrets::credential_encryptor().encrypt(token);
    if (!sealed) return std::unexpected(sealed.error());
    if (auto w = core::write_file_atomic(data_dir / kTokenCacheFile, *sealed, 0600); !w)
        return std::unexpected(w.error().message());
    return {};
}

std::optional<std::string> read_cached_gateway_token(const std::filesystem::path& data_dir) {
    auto stored = core::read_file(data_dir / kTokenCacheFile);
    if (!stored || stored->empty()) return std::nullopt;
    auto plain = secrets::credential_encryptor().decrypt(*stored);
    if (!plain) {
        static const core::Logger log("orvo_comm::orvoai");
        log.warn("cached gateway token unreadable", {{"error", plain.error()}});
        return std::nullopt;
    }
    if (plain->empty()) return std::nullopt;
    return std::move(*plain);
}

void remove_cached_gateway_token(const std::filesystem::path& data_dir) {
    // With an empty directory the path would be the bare file name, and the remove would act on
    // the working directory.
    if (data_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove(data_dir / kTokenCacheFile, ec);
    if (ec) {
        static const core::Logger log("orvo_comm::orvoai");
        log.warn("failed to remove the cached gateway token", {{"error", ec.message()}});
    }
}

}  // namespace orvo::comm
