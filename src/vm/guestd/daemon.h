#pragma once
// orvo-guestd: the daemon inside the guest that carries out the host's
// requests. It reads one compact JSON text per line (at most 64 MiB) and
// writes replies {"id":N,"result":...} or {"id":N,"error":"..."} and
// notifications {"method":"...","params":{...}} the same way.
//
// Methods: spawn, kill, deleteSessionDirs, readFile, writeFile, listDir,
// copyOut. A spawned process's id is the spawn's "id" (the session id), so
// its output and exit reach the right session even before the host has
// stored the id. Built from the standard library and the JSON header only,
// so it links statically.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::guestd {

struct Request {
    std::uint64_t id = 0;
    std::string method;
    std::shared_ptr<nlohmann::json> params;  // an object, never null
};

struct RequestError {
    std::optional<std::uint64_t> id;  // when the line named one, the error is its reply
    std::string message;              // "wire protocol error: ..."
};

// One request line: an object with "method" (text), "id" (non-negative
// integer) and optional "params" (an object).
std::expected<Request, RequestError> parse_request(std::string_view line);

struct DaemonOptions {
    // Where the guest's /sessions lies (the host back end's private folder);
    // empty: /sessions itself.
    std::filesystem::path sessions_dir;
};

// Serves the link on (in, out) until `in` ends; then ends every process it
// started. Returns the exit status of the program.
int serve(int in_fd, int out_fd, const DaemonOptions& options);

}  // namespace orvo::guestd
