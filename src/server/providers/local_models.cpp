/*
 * Asks an Ollama server for its tag list and turns the answer into a status and catalogue rows.
 * Discovery makes two requests to the same address: a short probe that settles whether the server
 * is there, then a longer one whose body is parsed. Names that were read in full go to the
 * provider service together with the display-name function, which works character by character
 * through the UTF-8 helpers. The handler repeats all of this on each request and keeps no result
 * between calls.
 */
#include "server/providers/local_models.h"

#include <clocale>
#include <cwctype>
#include <expected>
#include <locale.h>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "net/http_client.h"
#include "server/http/handler_glue.h"
#include "server/providers/provider_service.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// One UTF-8 character at `at`: its code point and length; an invalid byte
// counts as one character of its own value.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t at) {
    // The caller must pass an `at` inside the text. For the bytes E2 82 AC the length is 3, the
    // mask 0x7F >> 3 keeps 2 from the first byte, and two rounds of six bits give 0x20AC.
    auto b = static_cast<unsigned char>(s[at]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text falls back to one byte, so the loop below cannot
    // read past it.
    if (at + len > s.size()) return {b, 1};
    if (len == 1) return {b, 1};
    char32_t c = b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        auto cont = static_cast<unsigned char>(s[at + i]);
        if ((cont >> 6) != 0x2) return {b, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, len};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The upper case of one character. The C library's UTF-8 locale gives the
// one-to-one mappings; the common characters whose upper case is longer
// are listed here.
void append_upper(std::string& out, char32_t c) {
    switch (c) {
        case U'\u00DF': out += "SS"; return;
        case U'\uFB00': out += "FF"; return;
        case U'\uFB01': out += "FI"; return;
        case U'\uFB02': out += "FL"; return;
        case U'\uFB03': out += "FFI"; return;
        case U'\uFB04': out += "FFL"; return;
        default: break;
    }
    // Made once on first use and kept for the life of the process. If it cannot be made,
    // characters outside ASCII pass through with their case unchanged.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80) {
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
        return;
    }
    char32_t up = c;
    if (utf8) up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
    append_utf8(out, up);
}

// The model names of a tag-list body, or why it could not be read.
std::expected<std::vector<std::string>, std::string> read_tag_names(std::string_view body) {
    // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
    auto doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("the tag list is not JSON");
    if (!doc.is_object()) return std::unexpected("the tag list is not an object");
    auto models = doc.find("models");
    if (models == doc.end() || !models->is_array()) return std::unexpected("missing field `models`");
    std::vector<std::string> names;
    for (const auto& m : *models) {
        // One malformed entry fails the whole list. A partial list would otherwise reach the
        // catalogue sync as if it were everything the server holds.
        if (!m.is_object()) return std::unexpected("a model entry is not an object");
        auto name = m.find("name");
        if (name == m.end() || !name->is_string()) return std::unexpected("missing field `name`");
        names.push_back(name->get<std::string>());
    }
    return names;
}

net::HttpClient client_with_timeout(std::chrono::milliseconds timeout) {
    net::HttpClient::Options options;
    options.timeout = timeout;
    options.connect_timeout = timeout;
    return net::HttpClient(options);
}

bool probe_ollama(const LocalModelsOptions& options) {
    auto http = client_with_timeout(options.probe_timeout);
    auto res = http.send(net::HttpRequest::get(options.base_url + "/api/tags"));
    // A failed connection and an answer that is not ok count alike as no server.
    return res && res->ok();
}

std::expected<std::vector<std::string>, std::string> list_ollama_models(const LocalModelsOptions& options) {
    auto http = client_with_timeout(options.list_timeout);
    auto res = http.send(net::HttpRequest::get(options.base_url + "/api/tags"));
    if (!res) return std::unexpected(res.error().message);
    if (!res->ok()) return std::unexpected("failed to list models");
    return read_tag_names(res->body);
}

}  // namespace

std::string ollama_display_name(std::string_view name) {
    constexpr std::string_view latest = ":latest";
    while (name.ends_with(latest)) name.remove_suffix(latest.size());
    // Both replaced characters are ASCII, so a byte-wise swap cannot hit the inside of a
    // multi-byte character.
    std::string spaced(name);
    for (char& ch : spaced) {
        if (ch == ':' || ch == '-') ch = ' ';
    }
    std::string out;
    std::string_view rest = spaced;
    std::size_t at = 0;
    bool in_word = false;
    // Blanks are not copied but only end a word; the next word writes its own separator.
    // "phi--3:mini" therefore becomes "Phi 3 Mini", and leading or trailing blanks leave no trace.
    while (at < rest.size()) {
        auto [c, len] = decode_utf8(rest, at);
        if (core::is_unicode_space(c)) {
            in_word = false;
        } else if (!in_word) {
            if (!out.empty()) out += ' ';
            append_upper(out, c);
            in_word = true;
        } else {
            // Later characters of a word keep their original bytes and case.
            out.append(rest.substr(at, len));
        }
        at += len;
    }
    return out;
}

LocalModelsStatus discover_local_models(const db::Store& store, const LocalModelsOptions& options) {
    LocalModelsStatus status;
    if (!probe_ollama(options)) return status;
    status.available = true;
    auto names = list_ollama_models(options);
    // The server did answer the probe, so `available` stays true with an empty model list.
    if (!names) return status;
    status.models = std::move(*names);

    // A list that was read and is empty also gets here, unlike one that could not be read.
    ProviderService(store).sync_local_models(status.models, ollama_display_name);
    return status;
}

net::Handler local_models_status_handler(std::shared_ptr<db::Store> store, LocalModelsOptions options) {
    return [store = std::move(store), options = std::move(options)](net::Request&) {
        // Without a store no request is sent and the answer is the default one: not available, no
        // models. With one, the caller may wait for the probe and the list in turn.
        LocalModelsStatus status;
        if (store) {
            status = discover_local_models(*store, options);
        }
        return json_response(json(
            wire::answers::LocalModelsStatusAnswer{.available = status.available, .models = std::move(status.models)}));
    };
}

}  // namespace orvo::server
