/*
 * Answers mail calls by running them over the user's accounts, and turns the desktop's account
 * records into connection settings. A call is checked first, then the account list is fetched,
 * then one action works through it: the reading ones open a fresh IMAP session per account, while
 * sending picks one account and goes through the shared send function. Secrets travel as callbacks
 * in the account and are fetched when a session needs them. An account that fails while reading or
 * searching is noted with its reason, and the others still answer.
 */
#include "tools/os/mail_resource.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/mail_sources.h"
#include "tools/os/os_input.h"

namespace orvo::tools::os {

namespace {

// Counted in characters, not bytes; read cuts each message text to this length.
constexpr std::size_t kBodyLimit = 200;

// Without a limit the action's default holds; a given one is forced into 1 to `most`. For read
// (10, 20), a limit of 0 gives 1 and 50 gives 20. The result is at least 1, which makes the
// callers' cast to an unsigned size sound.
std::int64_t message_count(const std::optional<std::int64_t>& limit, std::int64_t absent, std::int64_t most) {
    if (!limit) return absent;
    return std::clamp<std::int64_t>(*limit, 1, most);
}

// An account matches when no account was asked for, or the name is the one
// asked for, or the address contains it.
bool matches(const MailAccount& a, const std::string& wanted) {
    // The name must match exactly, while any part of the address will do, and both are
    // case-sensitive. One wanted text can therefore match several accounts: "example.com" takes in
    // each address that contains it.
    return wanted.empty() || a.name == wanted || a.address.find(wanted) != std::string::npos;
}

// At most `limit` characters of UTF-8 text (a cut never splits one).
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes never count and never end the text, so the cut falls on the first
        // byte of the character after the last one kept. With limit 1, "éa" passes bytes 0 and 1
        // and is cut at byte 2, which leaves "é" whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) return text.substr(0, i);
        ++chars;
    }
    return text;
}

// Gives a signed-in client or the reason there is none, worded for the list of skipped accounts. A
// filled imap_oauth decides for the token path; otherwise it is a plain login with user and
// password.
std::expected<net::ImapClient, std::string> open_imap(const MailAccount& a) {
    if (!a.imap_password) return std::unexpected(std::string("no password is stored for the account"));
    if (!a.imap_oauth.empty()) {
        // The token is fetched before connecting because connecting and signing in are one call
        // here. The password slot stays empty.
        auto token = a.imap_password();
        if (!token) return std::unexpected(token.error().message());
        return net::ImapClient::connect_with_token(a.imap, {a.imap_user, "", std::move(*token), a.imap_oauth});
    }
    auto client = net::ImapClient::connect(a.imap);
    if (!client) return std::unexpected(client.error());
    // Looked up after the connection stands, so a server that cannot be reached costs no password
    // lookup.
    auto password = a.imap_password();
    if (!password) return std::unexpected(password.error().message());
    if (auto login = client->login(a.imap_user, *password); !login) return std::unexpected(login.error());
    return client;
}

// Needs no connection: it lists what the desktop configured, whether or not the servers answer.
// With no accounts the answer is "OK".
ToolResult accounts_action(const std::vector<MailAccount>& accounts) {
    std::string out;
    for (const auto& a : accounts) out += fmt::format("{} = {}\n", a.name, a.address);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return tool_result_ok(out.empty() ? std::string("OK") : out);
}

// Counts over each account, whatever account the call named, and looks at INBOX alone.
ToolResult unread_action(const std::vector<MailAccount>& accounts) {
    std::int64_t total = 0;
    std::string out;
    for (const auto& a : accounts) {
        auto imap = open_imap(a);
        if (!imap || !imap->select("INBOX")) continue;  // an account that fails is left out
        // The flag marks the text as an IMAP keyword rather than a search string; the keys in
        // search_action show both kinds.
        auto unseen = imap->search({{true, "UNSEEN"}});
        if (!unseen) continue;
        imap->logout();
        // The total covers the accounts that answered. With counts of 3 and 2 and a third account
        // failing, it reads "Total: 5 unread" and the third has no line.
        total += static_cast<std::int64_t>(unseen->size());
        out += fmt::format("{} ({}): {} unread\n", a.name, a.address, unseen->size());
    }
    return tool_result_ok(fmt::format("{}Total: {} unread", out, total));
}

// What read and search gathered over the matching accounts.
struct Gathered {
    // `out` holds the finished answer lines, `taken` the messages in them over all accounts so
    // far, and `skipped` a "name: reason; " entry for each account that failed. An empty `skipped`
    // therefore means that no account failed.
    std::string out;
    std::size_t taken = 0;
    std::string skipped;
};

void skip(Gathered& g, const MailAccount& a, const std::string& why) { g.skipped += fmt::format("{}: {}; ", a.name, why); }

std::string with_skipped(const Gathered& g) {
    std::string out = g.out;
    if (!g.skipped.empty()) out += fmt::format("(skipped accounts: {})\n", g.skipped);
    // Both read and search answer through here, so the line about untrusted content comes before
    // the first sender or subject.
    return fmt::format("{}\n{}", kUntrustedMailLine, out);
}

// The newest `most` messages of an account's mailbox, all of them or those
// the search keys match; `opened` tells whether the mailbox was selected.
std::expected<std::vector<net::ImapMessage>, std::string> newest_messages(const MailAccount& a,
                                                                          const std::string& mailbox,
                                                                          const std::vector<net::ImapSearchKey>& keys,
                                                                          std::size_t most, bool& opened) {
    auto imap = open_imap(a);
    if (!imap) return std::unexpected(imap.error());
    auto exists = imap->select(mailbox);
    if (!exists) return std::unexpected(exists.error());
    // Set to true and never back to false: the caller passes the same variable for each account,
    // so it ends up telling whether any of them had its mailbox selected. A failure further down
    // leaves it true.
    opened = true;
    std::vector<std::uint32_t> numbers;
    if (keys.empty()) {
        // Message numbers run from 1 to the count that select returned, with the highest the
        // latest to arrive. With 12 messages and `most` 3 this gives 12, 11, 10. An empty mailbox
        // starts at 0 and the loop does not run, which also keeps the unsigned counter from
        // wrapping.
        for (std::uint32_t n = *exists; n >= 1 && numbers.size() < most; --n) numbers.push_back(n);
    } else {
        auto found = imap->search(keys);
        if (!found) return std::unexpected(found.error());
        // Reversed before the cut, so that the highest numbers of an ascending result survive: 2,
        // 5, 9 with `most` 2 becomes 9, 5.
        numbers.assign(found->rbegin(), found->rend());
        numbers.resize(std::min(numbers.size(), most));
    }
    auto mails = imap->fetch(numbers);
    if (mails) imap->logout();
    return mails;
}

ToolResult read_action(const OrganizerInput& r, const std::vector<MailAccount>& accounts) {
    const std::size_t count = static_cast<std::size_t>(message_count(r.limit, 10, 20));
    const std::string mailbox = r.mailbox.empty() ? std::string("INBOX") : r.mailbox;
    Gathered g;
    bool opened = false;
    // Accounts are served in list order and share one quota; their messages are not merged by
    // date. With a count of 10 and 7 messages from the first account, the second is asked for at
    // most 3, and accounts after a full quota are not contacted.
    for (const auto& a : accounts) {
        if (!matches(a, r.account) || g.taken >= count) continue;
        auto mails = newest_messages(a, mailbox, {}, count - g.taken, opened);
        if (!mails) {
            skip(g, a, mails.error());
            continue;
        }
        for (const auto& m : *mails) {
            g.out += fmt::format("Account: {}\nFrom: {}\nSubject: {}\nDate: {}\n{}\n---\n", a.name, m.from, m.subject,
                                 m.date, first_characters(m.text, kBodyLimit));
            ++g.taken;
        }
    }
    // Each matching account that is tried either opens its mailbox or adds to `skipped`, so
    // neither having happened means that no account matched.
    if (!opened && g.skipped.empty())
        return tool_result_error("No matching account/mailbox. Use action 'accounts' to list accounts.");
    if (!opened)
        return tool_result_error(
            fmt::format("Accounts matched but mailbox {} could not be opened — {}", mailbox, g.skipped));
    // An empty result counts as "No messages" only if no account failed; otherwise it is an error,
    // since the failed ones may hold some.
    if (g.taken == 0 && !g.skipped.empty())
        return tool_result_error("No messages in readable mailboxes; some accounts were skipped — " + g.skipped);
    if (g.taken == 0) return tool_result_ok("No messages");
    return tool_result_ok(with_skipped(g));
}

ToolResult search_action(const OrganizerInput& r, const std::vector<MailAccount>& accounts) {
    if (r.query.empty()) return tool_result_error("'query' parameter required for search");
    const std::size_t count = static_cast<std::size_t>(message_count(r.limit, 20, 50));
    // IMAP's OR stands before its two operands: this reads as subject contains the query, or
    // sender contains it. The query goes in as text (false), apart from the keywords.
    const std::vector<net::ImapSearchKey> keys = {
        {true, "OR"}, {true, "SUBJECT"}, {false, r.query}, {true, "FROM"}, {false, r.query}};
    Gathered g;
    bool opened = false;
    for (const auto& a : accounts) {
        if (!matches(a, r.account) || g.taken >= count) continue;
        auto mails = newest_messages(a, "INBOX", keys, count - g.taken, opened);
        if (!mails) {
            skip(g, a, mails.error());
            continue;
        }
        for (const auto& m : *mails) {
            g.out += fmt::format("{} | From: {} | Subject: {} | {}\n", a.name, m.from, m.subject, m.date);
            ++g.taken;
        }
    }
    // As in read, finding nothing while an account failed is an error and not an empty result.
    if (g.taken == 0 && !g.skipped.empty())
        return tool_result_error("No matches, and some accounts could not be searched — " + g.skipped);
    if (g.taken == 0)
        return tool_result_ok(
            "No messages found (search matches subject/sender substrings only — try a broker name, site name, or "
            "domain like acme-corp.example; NOT operators like from:)");
    return tool_result_ok(with_skipped(g));
}

ToolResult send_action(const OrganizerInput& r, const std::vector<MailAccount>& accounts) {
    if (r.to.empty()) return tool_result_error("'to' parameter required for send");
    if (r.subject.empty()) return tool_result_error("'subject' parameter required for send");
    // The first match sends. Without an account named, that is the first in the desktop's list,
    // and a text that fits several addresses also takes the earliest.
    auto from = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount& a) { return matches(a, r.account); });
    if (from == accounts.end())
        return tool_result_error("No matching account/mailbox. Use action 'accounts' to list accounts.");
    auto sent = send_from(*from, {from->address, r.to, r.cc, r.subject, r.body});
    if (!sent) return tool_result_error(sent.error().message());
    return tool_result_ok("OK");
}

// A desktop call's failure with its text, of the kind it names.
OsError os_error_of(const platform::Error& e) {
    using P = platform::Error::Kind;
    // There is no default case: the kinds without a counterpart leave the switch and become a
    // plain failure, as would a kind added to the enum later.
    switch (e.kind) {
        case P::Unavailable:
            return OsError::unavailable(e.message());
        case P::NotFound:
            return OsError::not_found(e.message());
        case P::InvalidInput:
            return OsError::invalid_input(e.message());
        case P::Denied:
        case P::TimedOut:
        case P::Failed:
            break;
    }
    return OsError::failed(e.message());
}

// The returned function keeps its own copy of the uid, so it may outlive the desktop record it was
// made from. Nothing is looked up until it is called, and each call looks it up anew.
std::function<std::expected<std::string, OsError>()> password_of(const std::string& uid) {
    return [uid]() -> std::expected<std::string, OsError> {
        auto password = platform::mail_source_password(uid);
        if (!password) return std::unexpected(os_error_of(password.error()));
        return std::move(*password);
    };
}

std::function<std::expected<std::string, OsError>()> token_of(const std::string& uid) {
    return [uid]() -> std::expected<std::string, OsError> {
        auto token = platform::mail_source_access_token(uid);
        if (!token) return std::unexpected(os_error_of(token.error()));
        return std::move(*token);
    };
}

// The SASL mechanism of an OAuth2 sign-in method as the desktop names it
// (its own services sign in by XOAUTH2); "" for a password method.
std::string oauth_mechanism(const std::string& method) {
    if (method == "OAUTHBEARER") return method;
    // The names are compared exactly. A method not listed here counts as a password sign-in,
    // because an empty mechanism is what the rest of the code takes for that.
    for (const char* m : {"XOAUTH2", "OAuth2", "Google", "Outlook", "Yahoo"})
        if (method == m) return "XOAUTH2";
    return {};
}

MailAccount account_of(const platform::MailAccountSource& s) {
    MailAccount a;
    a.name = s.name;
    a.address = s.address;
    const auto& in = s.incoming;
    const bool starttls = in.security == "starttls-on-standard-port";
    const bool plain = in.security == "none";
    // A port of 0 means none was configured. Then 143 serves both unencrypted and STARTTLS
    // connections and 993 the remaining case: security "starttls-on-standard-port" with port 0
    // gives 143, encrypted, STARTTLS on.
    a.imap = {in.host, in.port ? in.port : (plain || starttls ? 143 : 993), !plain, starttls};
    a.imap_user = in.user;
    a.imap_oauth = oauth_mechanism(in.method);
    // The mechanism has to be set before this line, as it decides whether the secret is a password
    // or an access token. The outgoing side below depends on the same order.
    a.imap_password = a.imap_oauth.empty() ? password_of(in.uid) : token_of(in.uid);
    const auto& out = s.outgoing;
    const bool implicit = out.security == "ssl-on-alternate-port";
    // Port 465 goes with TLS from the first byte, 587 with all else, including security "none".
    a.smtp = {out.host, out.port ? out.port : (implicit ? 465 : 587), out.security != "none", implicit};
    // Method "none" empties the user, which send_from reads as no login; the password function set
    // below is then never called.
    a.smtp_user = out.method == "none" ? std::string() : out.user;
    a.smtp_oauth = oauth_mechanism(out.method);
    a.smtp_password = a.smtp_oauth.empty() ? password_of(out.uid) : token_of(out.uid);
    return a;
}

}  // namespace

std::expected<std::vector<MailAccount>, OsError> desktop_mail_accounts() {
    auto sources = platform::desktop_mail_accounts_sources();
    if (!sources)
        return std::unexpected(OsError::unavailable(fmt::format(
            "os(resource: \"mail\") is not available: Evolution Data Server is not reachable on the session bus ({}). "
            "Do not retry — tell the user.",
            sources.error().message())));
    std::vector<MailAccount> out;
    for (const auto& s : *sources) out.push_back(account_of(s));
    return out;
}

std::expected<void, OsError> send_from(const MailAccount& from, net::MailMessage message) {
    if (from.smtp.host.empty())
        return std::unexpected(
            OsError::invalid_input("Failed to send the message: the account has no outgoing server"));
    // Stays empty for an account without a user, and the message is then handed over without
    // credentials.
    net::SmtpLogin login;
    if (!from.smtp_user.empty()) {
        if (!from.smtp_password)
            return std::unexpected(
                OsError::not_found("Failed to send the message: no password is stored for the account"));
        auto secret = from.smtp_password();
        if (!secret) return std::unexpected(secret.error().after("Failed to send the message: "));
        login.user = from.smtp_user;
        // Either the password is filled or the token with its mechanism, never both.
        if (from.smtp_oauth.empty()) {
            login.password = std::move(*secret);
        } else {
            login.token = std::move(*secret);
            login.mechanism = from.smtp_oauth;
        }
    }
    // Overrides whatever sender the caller put into the message, so mail always leaves under the
    // account's own address.
    message.from = from.address;
    if (auto sent = net::send_mail(from.smtp, login, message); !sent)
        return std::unexpected(OsError::failed(std::move(sent.error())));
    return {};
}

ToolResult run_mail_action(const OrganizerInput& record, const MailAccounts& accounts) {
    const std::string& action = record.action;
    // The action and its required parameters are checked before accounts() runs, so a malformed
    // call gets its own error even where the desktop has no reachable mail service.
    if (action != "accounts" && action != "unread" && action != "read" && action != "send" && action != "search")
        return tool_result_error(
            fmt::format("Unknown mail action '{}'. Use: accounts, unread, read, send, search", action));
    if (action == "send" && record.to.empty()) return tool_result_error("'to' parameter required for send");
    if (action == "send" && record.subject.empty()) return tool_result_error("'subject' parameter required for send");
    if (action == "search" && record.query.empty()) return tool_result_error("'query' parameter required for search");
    // An empty function stands for a build without mail, which differs from a list that could not
    // be read and from an empty one.
    if (!accounts) return tool_result_error("os(resource: \"mail\") is not available: no mail accounts in this build");
    auto list = accounts();
    if (!list) return tool_result_error(list.error().message());
    if (action == "accounts") return accounts_action(*list);
    if (action == "unread") return unread_action(*list);
    if (action == "read") return read_action(record, *list);
    if (action == "search") return search_action(record, *list);
    return send_action(record, *list);
}

}  // namespace orvo::tools::os
