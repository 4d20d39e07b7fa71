/*
 * Speaks IMAP over a connection that libcurl opens and reads the replies with read_imap_lines().
 * connect() and connect_with_token() both go through open(), which prepares a Connection and gives
 * it to the client that owns it. The mailbox calls build a command from Pieces, run it through
 * Connection::command() and pick what they need from the untagged lines it returns. Commands share
 * one socket, receive buffer and tag counter, so one must finish before the next starts. After
 * connect() comes login(), and select() must come before search(), fetch() and store().
 */
#include "net/imap_client.h"

#include <poll.h>

#include <algorithm>
#include <arpa/inet.h>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net/imap_response.h"
#include "net/mime_text.h"

namespace orvo::net {

namespace {

// A command in pieces: syntax the client wrote, or a text the caller gave.
struct Piece {
    // True sends the text as it stands, so it must be fixed or checked beforehand; false sends it
    // quoted or as a literal.
    bool syntax = true;
    std::string text;
};

Piece syntax(std::string text) { return {true, std::move(text)}; }
Piece given(std::string_view text) { return {false, std::string(text)}; }

// Decides between the two ways to send a given text. Control characters, above all CR and LF,
// which would end the command line, and non-ASCII bytes make it a literal, as does a length over
// 1024 bytes.
bool quotable(std::string_view text) {
    if (text.size() > 1024) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        // A plain char may be signed, which would make a byte such as 0xC3 negative and spoil the
        // range test.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f;
    });
}

// Expects a text that quotable() accepts, since it escapes just the backslash and the quote: a"b
// becomes "a\"b".
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

bool flag_word(std::string_view flag) {
    std::string_view word = flag;
    if (!word.empty() && word.front() == '\\') word.remove_prefix(1);
    if (word.empty()) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != '\\' && c != ']' &&
               c != '%' && c != '*';
    });
}

// The reader leaves the letters NIL in the text of a nil value, so using v.text directly would
// turn a missing string into the word NIL.
std::string value_text(const ImapValue& v) { return v.kind == ImapValue::Kind::nil ? std::string() : v.text; }

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Owns the libcurl handle and carries the state that outlives a single command. The socket belongs
// to the handle and is used here just for polling; bytes move through curl_easy_send and
// curl_easy_recv, so TLS is applied on the way.
struct ImapClient::Connection {
    CURL* easy = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Bounds each single wait for the socket, not a whole command: a reply that keeps trickling in
    // may take longer in total.
    std::chrono::seconds limit{30};
    // Bytes received but not yet parsed; between reads it starts at the beginning of a line.
    std::string buffer;
    unsigned next_tag = 1;

    ~Connection() {
        if (easy) curl_easy_cleanup(easy);
    }

    // Waits until the socket is ready or the limit passes; 30 seconds become 30000 ms for poll. An
    // error or hangup also counts as ready, and the next libcurl call then reports it.
    bool wait(bool for_read) {
        pollfd p{static_cast<int>(socket), static_cast<short>(for_read ? POLLIN : POLLOUT), 0};
        return ::poll(&p, 1, static_cast<int>(limit.count() * 1000)) > 0;
    }

    std::expected<void, std::string> send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t sent = 0;
            const CURLcode rc = curl_easy_send(easy, bytes.data(), bytes.size(), &sent);
            if (rc == CURLE_AGAIN) {
                if (!wait(false)) return std::unexpected(std::string("IMAP server timed out"));
                continue;
            }
            if (rc != CURLE_OK) return std::unexpected(fmt::format("IMAP send failed: {}", curl_easy_strerror(rc)));
            // libcurl may take just part of the bytes, so the loop goes on with the remainder.
            bytes.remove_prefix(sent);
        }
        return {};
    }

    // Reads until the lines include one `done` accepts; gives all read lines.
    template <typename Done>
    std::expected<std::vector<ImapLine>, std::string> read_until(Done done) {
        std::vector<ImapLine> lines;
        while (true) {
            auto got = read_imap_lines(buffer);
            if (!got) return std::unexpected("IMAP server sent a malformed response: " + got.error());
            // An unfinished line stays at the front of the buffer and is parsed again from its
            // start once more bytes have come.
            buffer.erase(0, got->consumed);
            for (auto& line : got->lines) {
                const bool last = done(line);
                lines.push_back(std::move(line));
                if (last) return lines;
            }
            // What is left here is one unfinished line. It may hold a literal of the largest size
            // plus 64 KiB for the rest, 67108864 + 65536 = 67174400 bytes; beyond that the read is
            // given up, which bounds the memory a server can make the client use.
            if (buffer.size() > kImapLiteralLimit + 65536)
                return std::unexpected(std::string("IMAP server sent a response too long"));
            char chunk[16384];
            std::size_t n = 0;
            // Receive first and poll only after CURLE_AGAIN: with TLS, libcurl may already hold
            // decrypted bytes that poll would not show, and waiting for them would run into the
            // timeout.
            const CURLcode rc = curl_easy_recv(easy, chunk, sizeof chunk, &n);
            if (rc == CURLE_AGAIN) {
                if (!wait(true)) return std::unexpected(std::string("IMAP server timed out"));
                continue;
            }
            if (rc != CURLE_OK) return std::unexpected(fmt::format("IMAP receive failed: {}", curl_easy_strerror(rc)));
            // Success with zero bytes is how libcurl reports that the peer closed the connection.
            if (n == 0) return std::unexpected(std::string("IMAP server closed the connection"));
            buffer.append(chunk, n);
        }
    }

    // Sends a command (given texts quoted, or as literals after the
    // server's go-ahead) and reads its lines through the tagged status.
    std::expected<std::vector<ImapLine>, std::string> command(const std::vector<Piece>& pieces) {
        // A fresh tag (a1, a2, ...) ties the final status to this command.
        const std::string tag = fmt::format("a{}", next_tag++);
        std::string pending = tag;
        for (const auto& piece : pieces) {
            pending += ' ';
            if (piece.syntax) {
                pending += piece.text;
            } else if (quotable(piece.text)) {
                pending += quoted(piece.text);
            } else {
                // The length counts bytes, not characters. For login("bob", "pä") the first part
                // sent is a1 LOGIN "bob" {3} with CRLF; after the server's + come the 3 bytes and
                // the closing CRLF.
                pending += fmt::format("{{{}}}\r\n", piece.text.size());
                if (auto s = send_all(pending); !s) return std::unexpected(s.error());
                pending.clear();
                // A tagged line instead of + means the command is already refused. The literal
                // must then stay unsent, or the server would read it as a new command.
                auto go = read_until([&](const ImapLine& l) { return l.tag == "+" || l.tag == tag; });
                if (!go) return std::unexpected(go.error());
                if (go->back().tag == tag)
                    return std::unexpected(fmt::format("IMAP server refused: {}", go->back().text));
                // The literal's bytes open the next batch, followed by the remaining pieces or the
                // final CRLF.
                pending = piece.text;
            }
        }
        pending += "\r\n";
        if (auto s = send_all(pending); !s) return std::unexpected(s.error());
        // BYE also ends the wait, because a server that is closing may never send the tagged
        // status.
        auto lines = read_until([&](const ImapLine& l) { return l.tag == tag || l.status == "BYE"; });
        if (!lines) return lines;
        const ImapLine& last = lines->back();
        if (last.tag != tag) return std::unexpected(fmt::format("IMAP server closed the session: {}", last.text));
        if (last.status != "OK") return std::unexpected(fmt::format("IMAP server refused: {}", last.text));
        // The tagged status is the last of these lines, so callers must pick out their data by the
        // * tag.
        return lines;
    }
};

// The constructors, destructor and move assignment are defined here because the header just
// declares Connection, and unique_ptr needs the full type to delete it.
ImapClient::ImapClient(std::unique_ptr<Connection> c) : c_(std::move(c)) {}
ImapClient::~ImapClient() = default;
ImapClient::ImapClient(ImapClient&&) noexcept = default;
ImapClient& ImapClient::operator=(ImapClient&&) noexcept = default;

// Gives a client that is connected but not signed in, unless the server greeted with PREAUTH;
// login() comes next.
std::expected<ImapClient, std::string> ImapClient::connect(const ImapServer& server, std::chrono::seconds limit) {
    return open(server, nullptr, limit);
}

// Checks the login before touching the network. An empty mechanism is allowed and becomes XOAUTH2
// in open(). The client returned is already signed in, so it needs no login().
std::expected<ImapClient, std::string> ImapClient::connect_with_token(const ImapServer& server, const MailLogin& login,
                                                                      std::chrono::seconds limit) {
    if (login.user.empty() || login.token.empty()) return std::unexpected(std::string("No OAuth2 token to sign in with"));
    if (!login.mechanism.empty() && login.mechanism != "XOAUTH2" && login.mechanism != "OAUTHBEARER")
        return std::unexpected(fmt::format("Not an OAuth2 sign-in method: {}", login.mechanism));
    return open(server, &login, limit);
}

// Shared by both ways to connect; a null token means no sign-in here. Failures come back as text,
// and the unique_ptr then frees the libcurl handle.
std::expected<ImapClient, std::string> ImapClient::open(const ImapServer& server, const MailLogin* token,
                                                        std::chrono::seconds limit) {
    // Refused before a handle even exists, so no credentials or mail cross a network in plain
    // text.
    if (!server.tls && !server.starttls && !is_loopback_host(server.host))
        return std::unexpected(fmt::format("Refusing an unencrypted IMAP connection to {}", server.host));
    auto c = std::make_unique<Connection>();
    c->limit = limit;
    c->easy = curl_easy_init();
    if (!c->easy) return std::unexpected(std::string("curl_easy_init failed"));
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 with
    // port 993 becomes [::1]:993. One already in brackets is left alone.
    const std::string host = server.host.find(':') != std::string::npos && server.host.front() != '['
                                 ? "[" + server.host + "]"
                                 : server.host;
    // STARTTLS and a token sign-in are libcurl's own IMAP opening (greeting,
    // CAPABILITY, STARTTLS, AUTHENTICATE); else a bare connection (TCP, and
    // TLS for "https"). Either way IMAP is spoken over it here after that.
    const bool curl_opens = server.starttls || token;
    // STARTTLS wins over tls, which is true by default: with both set the scheme is imap, as the
    // connection has to begin in plain text.
    const char* scheme = curl_opens ? (server.tls && !server.starttls ? "imaps" : "imap") : (server.tls ? "https" : "http");
    const std::string url = fmt::format("{}://{}:{}/", scheme, host, server.port);
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string options;
    curl_easy_setopt(c->easy, CURLOPT_URL, url.c_str());
    // Makes curl_easy_perform stop once the connection is set up and leave it open for
    // curl_easy_send and curl_easy_recv.
    curl_easy_setopt(c->easy, CURLOPT_CONNECT_ONLY, 1L);
    // Keeps libcurl from using signals for its timeouts, which does not work well in a program
    // with several threads.
    curl_easy_setopt(c->easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c->easy, CURLOPT_PROXY, "");
    curl_easy_setopt(c->easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limit.count()));
    curl_easy_setopt(c->easy, CURLOPT_ERRORBUFFER, errbuf);
    if (!server.ca_file.empty()) curl_easy_setopt(c->easy, CURLOPT_CAINFO, server.ca_file.c_str());
    if (curl_opens) {
        curl_easy_setopt(c->easy, CURLOPT_PROTOCOLS_STR, "imap,imaps");
        // Never a silent fall back to plain text.
        if (server.starttls) curl_easy_setopt(c->easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    if (token) {
        // Holds libcurl to this one mechanism, for example AUTH=XOAUTH2, rather than letting it
        // choose among those the server offers.
        options = "AUTH=" + (token->mechanism.empty() ? std::string("XOAUTH2") : token->mechanism);
        curl_easy_setopt(c->easy, CURLOPT_USERNAME, token->user.c_str());
        curl_easy_setopt(c->easy, CURLOPT_XOAUTH2_BEARER, token->token.c_str());
        curl_easy_setopt(c->easy, CURLOPT_LOGIN_OPTIONS, options.c_str());
    }
    const CURLcode rc = curl_easy_perform(c->easy);
    // The token is not needed past the sign-in.
    if (token) curl_easy_setopt(c->easy, CURLOPT_XOAUTH2_BEARER, nullptr);
    // errbuf lives on this stack frame while the handle lives on in the client, so a later libcurl
    // call would write into dead memory if it stayed set.
    curl_easy_setopt(c->easy, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK)
        return std::unexpected(fmt::format("Failed to connect to {}:{}: {}", server.host, server.port,
                                           errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    curl_easy_getinfo(c->easy, CURLINFO_ACTIVESOCKET, &c->socket);
    if (c->socket == CURL_SOCKET_BAD) return std::unexpected(std::string("IMAP connection has no socket"));
    // libcurl has already read the greeting on this path; waiting for another one would end in a
    // timeout.
    if (curl_opens) return ImapClient(std::move(c));
    auto greeting = c->read_until([](const ImapLine&) { return true; });
    if (!greeting) return std::unexpected(greeting.error());
    const ImapLine& g = greeting->back();
    // PREAUTH means the server considers the session signed in already. Anything else, such as
    // BYE, ends the attempt.
    if (g.tag != "*" || (g.status != "OK" && g.status != "PREAUTH"))
        return std::unexpected(fmt::format("IMAP server turned the connection away: {}", g.text));
    return ImapClient(std::move(c));
}

std::expected<void, std::string> ImapClient::login(std::string_view user, std::string_view password) {
    auto r = c_->command({syntax("LOGIN"), given(user), given(password)});
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<std::vector<std::string>, std::string> ImapClient::list() {
    auto r = c_->command({syntax("LIST"), given(""), syntax("*")});
    if (!r) return std::unexpected(r.error());
    std::vector<std::string> names;
    // A line such as * LIST (\Noselect) "/" "Mail" gives four values: LIST, the flags, the
    // delimiter and the name.
    for (const auto& line : *r) {
        // * LIST (flags) delimiter name
        if (line.tag != "*" || line.values.size() != 4 || line.values[0].text != "LIST") continue;
        // The name is kept undecoded, which is the form select() has to send back.
        names.push_back(line.values[3].text);
    }
    return names;
}

std::expected<std::uint32_t, std::string> ImapClient::select(std::string_view mailbox) {
    auto r = c_->command({syntax("SELECT"), given(mailbox)});
    if (!r) return std::unexpected(r.error());
    // Of the untagged lines, * 172 EXISTS gives the count 172; others, such as * 1 RECENT, are
    // passed over.
    for (const auto& line : *r) {
        if (line.tag == "*" && line.values.size() == 2 && line.values[0].kind == ImapValue::Kind::number &&
            line.values[1].text == "EXISTS")
            return static_cast<std::uint32_t>(std::stoul(line.values[0].text));
    }
    return 0;
}

// Keywords go out as syntax and texts as given pieces: the keyword SUBJECT and the text hello
// become SEARCH CHARSET UTF-8 SUBJECT "hello". The results are message numbers that fetch() and
// store() take.
std::expected<std::vector<std::uint32_t>, std::string> ImapClient::search(const std::vector<ImapSearchKey>& keys) {
    std::vector<Piece> pieces{syntax("SEARCH"), syntax("CHARSET UTF-8")};
    for (const auto& key : keys) {
        if (key.keyword) {
            // Letters alone may pass as syntax, so a date, number or message set marked as a
            // keyword is refused before anything is sent.
            const bool word = !key.text.empty() && std::all_of(key.text.begin(), key.text.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            });
            if (!word) return std::unexpected(fmt::format("Not a search keyword: {}", key.text));
            pieces.push_back(syntax(key.text));
        } else {
            pieces.push_back(given(key.text));
        }
    }
    // SEARCH requires at least one key; ALL matches the whole mailbox.
    if (keys.empty()) pieces.push_back(syntax("ALL"));
    auto r = c_->command(pieces);
    if (!r) return std::unexpected(r.error());
    std::vector<std::uint32_t> found;
    for (const auto& line : *r) {
        // Hits from several SEARCH lines are joined, and a line without numbers adds nothing.
        if (line.tag != "*" || line.values.empty() || line.values[0].text != "SEARCH") continue;
        for (std::size_t i = 1; i < line.values.size(); ++i)
            if (line.values[i].kind == ImapValue::Kind::number)
                found.push_back(static_cast<std::uint32_t>(std::stoul(line.values[i].text)));
    }
    return found;
}

std::expected<std::vector<ImapMessage>, std::string> ImapClient::fetch(const std::vector<std::uint32_t>& numbers) {
    // An empty message set is not valid IMAP, so no command is sent.
    if (numbers.empty()) return std::vector<ImapMessage>{};
    std::string set;
    // Numbers 3 and 7 give the set 3,7.
    for (auto n : numbers) set += (set.empty() ? "" : ",") + std::to_string(n);
    auto r = c_->command({syntax("FETCH"), syntax(set),
                          syntax("(FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE CONTENT-TRANSFER-ENCODING)] "
                                 "BODY.PEEK[TEXT])")});
    if (!r) return std::unexpected(r.error());
    std::vector<ImapMessage> out;
    for (const auto& line : *r) {
        // * n FETCH (name value name value ...)
        if (line.tag != "*" || line.values.size() != 3 || line.values[0].kind != ImapValue::Kind::number ||
            line.values[1].text != "FETCH" || line.values[2].kind != ImapValue::Kind::list)
            continue;
        ImapMessage m;
        m.number = static_cast<std::uint32_t>(std::stoul(line.values[0].text));
        const auto& items = line.values[2].items;
        std::string content_type, transfer_encoding;
        // Items come as name and value pairs, and a last name without a value is dropped. The
        // reader keeps BODY[HEADER.FIELDS (FROM ...)] as a single atom despite its spaces, which
        // keeps the pairs in step. PEEK does not appear in the names the server sends back.
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            const std::string& name = items[i].text;
            const ImapValue& value = items[i + 1];
            if (name == "FLAGS") {
                for (const auto& f : value.items) m.flags.push_back(f.text);
            } else if (name.starts_with("BODY[HEADER")) {
                const std::string block = value_text(value);
                m.from = decode_header_words(mime_header_value(block, "From"));
                m.subject = decode_header_words(mime_header_value(block, "Subject"));
                m.date = mime_header_value(block, "Date");
                content_type = mime_header_value(block, "Content-Type");
                transfer_encoding = mime_header_value(block, "Content-Transfer-Encoding");
            } else if (name == "BODY[TEXT]") {
                m.text = value_text(value);
            }
        }
        // Decoded after the loop because the server may send the body before the header fields
        // that say how it is encoded.
        m.text = decode_mime_body(content_type, transfer_encoding, m.text);
        out.push_back(std::move(m));
    }
    // In the order asked for.
    std::vector<ImapMessage> ordered;
    // A number the server sent no message for is left out, so match results by their number and
    // not by position.
    for (auto n : numbers)
        for (auto& m : out)
            if (m.number == n) {
                ordered.push_back(std::move(m));
                break;
            }
    return ordered;
}

// Both the change and the flags are checked because they go out as syntax. Message 5, +FLAGS and
// the flags \Seen and \Flagged become STORE 5 +FLAGS.SILENT (\Seen \Flagged). With FLAGS, an empty
// list removes the flags the message has.
std::expected<void, std::string> ImapClient::store(std::uint32_t number, std::string_view change,
                                                   const std::vector<std::string>& flags) {
    if (change != "+FLAGS" && change != "-FLAGS" && change != "FLAGS")
        return std::unexpected(fmt::format("Not a flag change: {}", change));
    std::string list = "(";
    for (const auto& f : flags) {
        if (!flag_word(f)) return std::unexpected(fmt::format("Not a flag: {}", f));
        // A size above 1 means a flag already follows the opening parenthesis, so a space is due.
        list += (list.size() > 1 ? " " : "") + f;
    }
    list += ")";
    auto r = c_->command({syntax("STORE"), syntax(std::to_string(number)), syntax(std::string(change) + ".SILENT"),
                          syntax(list)});
    if (!r) return std::unexpected(r.error());
    return {};
}

void ImapClient::logout() {
    // A moved-from client has no connection and is skipped. Servers answer LOGOUT with BYE before
    // the tagged status, which command() reports as an error, so the result is dropped.
    if (c_) (void)c_->command({syntax("LOGOUT")});
}

}  // namespace orvo::net
