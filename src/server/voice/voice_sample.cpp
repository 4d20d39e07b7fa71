/*
 * Answers a request for a voice preview from a cached WAV file or, failing that, by holding a
 * short realtime session that speaks a fixed sentence. The audio is collected up to a time limit,
 * wrapped in a WAV header and sent back. Only a clip that the service finished is written to the
 * cache, and a failed write costs nothing but the caching, as the clip is still answered.
 */
#include "server/voice/voice_sample.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/data_dir.h"
#include "core/log.h"
#include "core/uuid.h"
#include "server/http/handler_glue.h"
#include "voice/realtime_endpoint.h"
#include "voice/realtime_session.h"
#include "voice/voices.h"

namespace orvo::server {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::voice");
    return l;
}

constexpr std::string_view kInstructions =
    "You are demonstrating this voice for a short preview. Say exactly what you are asked to say, nothing else.";
constexpr std::string_view kPreviewText = "Say exactly: \"Hi! This is how I sound. Ready when you are.\"";

// WAV numbers are little-endian, so the lowest byte goes first: 24000 (0x5DC0) is written as C0 5D
// 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// A file that cannot be opened or read gives nullopt, which the caller treats as a clip not cached
// yet.
std::optional<std::string> read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

net::Response wav_response(std::string bytes) {
    net::Response res;
    res.status = 200;
    res.headers.set("Content-Type", "audio/wav");
    // Clients may reuse the clip for a day, while shared caches must not store it.
    res.headers.set("Cache-Control", "private, max-age=86400");
    res.body = std::move(bytes);
    return res;
}

struct Clip {
    std::string audio;
    bool complete = false;  // ended by the service's response.done
};

// Gathers audio until the answer is done, an error arrives, the session ends or time runs out.
// What came before the stop is returned in each case; only the first marks the clip complete.
Clip collect(voice::RealtimeSession& s, std::chrono::milliseconds limit) {
    Clip clip;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is worked out anew for each wait, so a steady flow of events cannot
        // stretch the total beyond the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto e = s.events.recv_for(left);
        if (!e) break;  // time is up, or the session ended
        if (auto* a = std::get_if<voice::ev::AudioDelta>(&*e)) {
            clip.audio += a->bytes;
        } else if (std::holds_alternative<voice::ev::ResponseDone>(*e)) {
            clip.complete = true;
            break;
        } else if (auto* err = std::get_if<voice::ev::Error>(&*e)) {
            log().warn("voice sample upstream error", {{"error", err->message}});
            break;
        }
    }
    return clip;
}

// Written beside the cache file and renamed over it, so a reader sees the
// old clip or the new one, never part of one.
void keep(const fs::path& file, const std::string& wav) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec || !fs::is_directory(file.parent_path(), ec)) return;
    // The random part keeps two requests for the same voice from writing to one temporary file,
    // and using the same folder keeps the rename within one file system.
    const auto tmp = file.parent_path() / ("." + file.filename().string() + "." + core::new_uuid_v4() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
        // Closed before the check, because buffered bytes may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            log().warn("failed to cache voice sample", {{"error", "could not write " + tmp.string()}});
            return;
        }
    }
    fs::rename(tmp, file, ec);
    if (ec) {
        // A separate error code, so that the removal does not overwrite the rename's error, which
        // is logged next.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        log().warn("failed to cache voice sample", {{"error", ec.message()}});
    }
}

}  // namespace

std::string wav_file(std::string_view pcm) {
    std::string out;
    out.reserve(44 + pcm.size());
    const auto n = static_cast<std::uint32_t>(pcm.size());
    out += "RIFF";
    // The RIFF size counts everything after its own first 8 bytes: 44 + n - 8. One second of audio
    // has n = 48000, so 48036 is written.
    put_u32(out, 36 + n);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, 24000);
    // Bytes per second: 24000 samples of 2 bytes on one channel. It must change together with the
    // rate, channel and bit-depth fields around it.
    put_u32(out, 48000);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, n);
    out += pcm;
    return out;
}

net::Response get_voice_sample(const VoiceSampleParts& parts, const std::string& voice_id) {
    // Checked first because the id becomes part of a file name and of the session's configuration
    // below.
    if (!voice::is_vendor_voice(voice_id)) return core_error_response(types::CoreError::validation("unknown voice id"));
    auto data_dir = config::resolve_data_dir();
    if (!data_dir) return core_error_response(data_dir.error());
    const auto file = *data_dir / "voice-samples" / (voice_id + ".wav");
    // A cached clip is answered before the store or the endpoint is looked at, so it needs no
    // account or key.
    if (auto cached = read_whole(file)) return wav_response(std::move(*cached));

    auto endpoint = parts.store ? voice::resolve_realtime_endpoint(*parts.store, parts.gateway_url) : std::nullopt;
    if (!endpoint) {
        return core_error_response(types::CoreError::validation(
            "Voice needs a OrvoAI account or an xAI API key (Settings \xE2\x86\x92 Providers)."));
    }
    voice::RealtimeConfig config;
    config.url = std::move(endpoint->url);
    config.api_key = std::move(endpoint->api_key);
    config.voice = voice_id;
    config.instructions = std::string(kInstructions);
    auto session = voice::connect_realtime(std::move(config));
    if (!session) {
        log().error("voice sample connect failed", {{"error", session.error().display()}, {"voice", voice_id}});
        return core_error_response(types::CoreError::internal("voice sample failed: " + session.error().display()));
    }
    (void)session->commands.send(voice::cmd::UserText{std::string(kPreviewText)});
    auto clip = collect(*session, parts.collect_limit);
    (void)session->commands.send(voice::cmd::Close{});
    // Partial audio is still answered; only a session that gave none at all is an error.
    if (clip.audio.empty()) return core_error_response(types::CoreError::internal("voice sample produced no audio"));
    auto wav = wav_file(clip.audio);
    // Only a whole clip is kept: one cut short is answered and made afresh next time.
    if (clip.complete) keep(file, wav);
    return wav_response(std::move(wav));
}

void register_voice_handlers(VoiceSampleParts parts, ApiHandlers& api) {
    // The handler owns its copy of the parts, so the store stays alive as long as the route does.
    api.set("voice_sample", [parts = std::move(parts)](net::Request& req) {
        return get_voice_sample(parts, req.param("voice_id"));
    });
}

}  // namespace orvo::server
