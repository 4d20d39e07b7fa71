#pragma once
// A small IMAP client: LOGIN (or an OAuth2 sign-in), LIST, SELECT, SEARCH,
// FETCH of headers and text, STORE of flags. The connection is TLS, from the
// start or by STARTTLS, unless the server is on loopback; every text the caller gives (mailbox names, search terms, the
// login) goes out as a quoted string or a literal, never as command syntax.
// Blocking calls, one client per thread.
//
//   auto imap = ImapClient::connect({"imap.example.org", 993, true});
//   if (imap && imap->login(user, password) && imap->select("INBOX")) ...
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/mail_login.h"

namespace orvo::net {

struct ImapServer {
    std::string host;
    int port = 993;
    bool tls = true;        // false only for a server on loopback
    bool starttls = false;  // TLS after STARTTLS on a plain start; a server that does not offer it is refused
    std::string ca_file;    // trusted certificates (PEM) in place of the system's; empty: the system's
};

// One piece of a search: a keyword (ALL, UNSEEN, OR, SUBJECT, FROM...) or a
// text the server matches.
struct ImapSearchKey {
    bool keyword = false;
    std::string text;
};

struct ImapMessage {
    std::uint32_t number = 0;  // the message's sequence number in the mailbox
    std::string from;
    std::string subject;
    std::string date;
    std::string text;  // the readable body: decoded, its text/plain part, UTF-8
    std::vector<std::string> flags;
};

// True for 127.0.0.0/8, ::1 and localhost.
bool is_loopback_host(std::string_view host);

class ImapClient {
public:
    ~ImapClient();
    ImapClient(ImapClient&&) noexcept;
    ImapClient& operator=(ImapClient&&) noexcept;

    static std::expected<ImapClient, std::string> connect(const ImapServer& server,
                                                          std::chrono::seconds limit = std::chrono::seconds(30));
    // Connects and signs in with `login.token` (AUTHENTICATE by its mechanism).
    static std::expected<ImapClient, std::string> connect_with_token(
        const ImapServer& server, const MailLogin& login, std::chrono::seconds limit = std::chrono::seconds(30));

    std::expected<void, std::string> login(std::string_view user, std::string_view password);
    std::expected<std::vector<std::string>, std::string> list();
    // The mailbox's number of messages.
    std::expected<std::uint32_t, std::string> select(std::string_view mailbox);
    std::expected<std::vector<std::uint32_t>, std::string> search(const std::vector<ImapSearchKey>& keys);
    // Headers (From, Subject, Date; encoded words decoded), the readable
    // text and the flags, without marking them seen.
    std::expected<std::vector<ImapMessage>, std::string> fetch(const std::vector<std::uint32_t>& numbers);
    // `change` is +FLAGS, -FLAGS or FLAGS; flags are system flags (\Seen) or keywords.
    std::expected<void, std::string> store(std::uint32_t number, std::string_view change,
                                           const std::vector<std::string>& flags);
    void logout();

private:
    struct Connection;
    static std::expected<ImapClient, std::string> open(const ImapServer& server, const MailLogin* token,
                                                       std::chrono::seconds limit);
    explicit ImapClient(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> c_;
};

}  // namespace orvo::net
