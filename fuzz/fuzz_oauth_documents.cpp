// The readers of what an OAuth authorization server and the browser send
// back during MCP sign-in, on any bytes: the metadata document, the
// registration answer and the token answer read the same with white space
// around them and survive a round trip through JSON; a callback query that
// is read holds only UTF-8 and reads back the same once its members are
// encoded again, and one that names a member twice is refused; the
// authorization URL keeps the endpoint and encodes every inserted value; the
// page escaping leaves no markup and can be undone.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mcp/oauth.h"
#include "net/http_types.h"
#include "server/integrations/oauth_web.h"

namespace fuzz = orvo::fuzz;
namespace mcp = orvo::mcp;
using nlohmann::json;

namespace {

// An absent value becomes JSON null, so the round trips below also need the readers to accept a
// null member and, where the field is compared, to give it back as absent.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Each reader runs on the text and on a padded copy, and must accept both or refuse both. What it
// accepted is then written as fresh JSON from the parsed fields and read once more.
void documents(std::string_view text) {
    // The padding holds only the four characters JSON allows as white space, so it cannot change
    // whether a document is valid.
    const std::string padded = " \n\t" + std::string(text) + "\r\n ";
    auto md = mcp::parse_oauth_metadata(text);
    ORVO_FUZZ_CHECK(md.has_value() == mcp::parse_oauth_metadata(padded).has_value());
    if (md) {
        json again = {{"authorization_endpoint", md->authorization_endpoint},
                      {"token_endpoint", md->token_endpoint},
                      {"registration_endpoint", opt(md->registration_endpoint)},
                      {"revocation_endpoint", opt(md->revocation_endpoint)}};
        // dump() throws on a string that is not UTF-8 and nothing here catches it, so a reader
        // that let such bytes through would end the run here.
        auto back = mcp::parse_oauth_metadata(again.dump());
        ORVO_FUZZ_CHECK(back && back->authorization_endpoint == md->authorization_endpoint &&
                        back->token_endpoint == md->token_endpoint &&
                        back->registration_endpoint == md->registration_endpoint);
    } else {
        ORVO_FUZZ_CHECK(!md.error().message.empty());
    }
    auto dcr = mcp::parse_dcr_response(text);
    ORVO_FUZZ_CHECK(dcr.has_value() == mcp::parse_dcr_response(padded).has_value());
    if (dcr) {
        auto back = mcp::parse_dcr_response(json{{"client_id", dcr->client_id}, {"client_secret", opt(dcr->client_secret)}}.dump());
        ORVO_FUZZ_CHECK(back && back->client_id == dcr->client_id && back->client_secret == dcr->client_secret);
    }
    auto tok = mcp::parse_token_response(text);
    ORVO_FUZZ_CHECK(tok.has_value() == mcp::parse_token_response(padded).has_value());
    if (tok) {
        ORVO_FUZZ_CHECK(!tok->expires_in || *tok->expires_in >= 0);
        json again = {{"access_token", tok->access_token},
                      {"refresh_token", opt(tok->refresh_token)},
                      {"scope", opt(tok->scope)},
                      {"expires_in", tok->expires_in ? json(*tok->expires_in) : json(nullptr)}};
        auto back = mcp::parse_token_response(again.dump());
        ORVO_FUZZ_CHECK(back && back->access_token == tok->access_token && back->refresh_token == tok->refresh_token &&
                        back->expires_in == tok->expires_in && back->scope == tok->scope);
    }
}

void query(std::string_view text) {
    auto q = orvo::server::parse_oauth_callback_query(text);
    if (!q) {
        ORVO_FUZZ_CHECK(!q.error().empty());
        return;
    }
    std::string again;
    // Appends one member, with '&' only between members. Encoding keeps a value from being split:
    // a code of "a&b" goes out as "code=a%26b". An absent member is left out, while an empty one
    // is written as "state=" and must come back present.
    auto add = [&](const char* name, const std::optional<std::string>& v) {
        if (!v) return;
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(*v));
        if (!again.empty()) again += '&';
        again += std::string(name) + "=" + orvo::net::percent_encode(*v);
    };
    add("code", q->code);
    add("state", q->state);
    add("error", q->error);
    add("error_description", q->error_description);
    // When none of the four members was present, this reads an empty query, which must be accepted
    // with all four absent.
    auto back = orvo::server::parse_oauth_callback_query(again);
    ORVO_FUZZ_CHECK(back && back->code == q->code && back->state == q->state && back->error == q->error &&
                    back->error_description == q->error_description);
    // The rebuilt query already holds a state here, so the added one is a duplicate. Without the
    // condition it could be the first state, which is no reason to refuse.
    if (q->state) ORVO_FUZZ_CHECK(!orvo::server::parse_oauth_callback_query(again + "&state=x"));
}

bool unreserved_or_escape(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '%';
}

void url(std::string_view text) {
    // An odd length gives the extra byte to the value: five bytes make a two-byte endpoint and a
    // three-byte value.
    const std::size_t half = text.size() / 2;
    const std::string_view endpoint = text.substr(0, half);
    const std::string_view value = text.substr(half);
    const std::string u = mcp::build_authorization_url(endpoint, value, value, value, value);
    ORVO_FUZZ_CHECK(u.compare(0, endpoint.size(), endpoint) == 0);
    // An endpoint that already has a query, such as "a?b", is continued with '&'; an empty
    // endpoint gives a URL that starts with '?'. If nothing followed the endpoint, the index would
    // read the string's terminating null and the check would fail.
    ORVO_FUZZ_CHECK(u[endpoint.size()] == (endpoint.find('?') == std::string_view::npos ? '?' : '&'));
    const std::string encoded = orvo::net::percent_encode(value);
    for (char c : encoded) ORVO_FUZZ_CHECK(unreserved_or_escape(c));
    // One value fills all four arguments, so this fixes the order and encoding of the parameters
    // but cannot tell two swapped arguments apart.
    ORVO_FUZZ_CHECK(u.find("&state=" + encoded + "&code_challenge=" + encoded + "&code_challenge_method=S256&scope=") !=
                    std::string::npos);
    // The character check above accepts any '%', so decoding is what shows that the escapes are
    // well formed and complete.
    ORVO_FUZZ_CHECK(orvo::net::percent_decode(encoded) == value);
}

void escaping(std::string_view text) {
    std::string e = orvo::server::html_escape(text);
    ORVO_FUZZ_CHECK(e.find('<') == std::string::npos && e.find('>') == std::string::npos);
    std::string back;
    // The index moves inside the branches, by the length of the entity matched. Each entity is
    // undone once: the text "&lt;" is escaped to "&amp;lt;", which gives back '&' and then the
    // plain characters "lt;".
    for (std::size_t i = 0; i < e.size();) {
        if (e.compare(i, 5, "&amp;") == 0) {
            back += '&';
            i += 5;
        } else if (e.compare(i, 4, "&lt;") == 0) {
            back += '<';
            i += 4;
        } else if (e.compare(i, 4, "&gt;") == 0) {
            back += '>';
            i += 4;
        } else {
            // An '&' that starts none of the three entities fails, so escaping a further
            // character, such as a quote, needs its own branch above.
            ORVO_FUZZ_CHECK(e[i] != '&');
            back += e[i++];
        }
    }
    ORVO_FUZZ_CHECK(back == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    documents(text);
    query(text);
    url(text);
    escaping(text);
    return 0;
}
