#include "updater/version_probe.h"

#include <map>
#include <string>

#include "core/env.h"
#include "core/process.h"
#include "updater/release_version.h"

namespace orvo::updater {

std::expected<void, UpdateError> probe_version(const std::filesystem::path& program, std::string_view version,
                                               std::chrono::milliseconds limit) {
    core::ProcessOptions opts;
    opts.program = program;
    opts.args = {"--version"};
    std::map<std::string, std::string> env;
    for (const char* name : {"PATH", "HOME", "LANG"})
        if (auto v = core::env::get(name)) env[name] = *v;
    opts.env = std::move(env);
    opts.timeout = limit;
    opts.max_output_bytes = 4096;
    auto r = core::run_process(opts);
    auto fail = [](std::string why) { return std::unexpected(UpdateError::message("health check: " + why)); };
    if (!r) return fail("could not start: " + r.error().message());
    if (r->timed_out) return fail("no answer within " + std::to_string(limit.count() / 1000) + "s");
    if (!r->exit_code || *r->exit_code != 0) return fail("non-zero exit");
    std::string out = r->stdout_text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const std::string want = "Orvo " + normalize_version(version);
    if (out != want) return fail("expected \"" + want + "\", got \"" + out.substr(0, 200) + "\"");
    return {};
}

}  // namespace orvo::updater
