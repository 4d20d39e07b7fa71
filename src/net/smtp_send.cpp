/*
 * Builds a mail message as text and hands it to an SMTP server through libcurl. format_mail()
 * checks addresses, subject and calendar method before putting them into headers, and send_mail()
 * calls it before opening a connection, so a message it refuses causes no network traffic. Errors
 * come back as text in std::unexpected. The finished text stays in send_mail() while libcurl pulls
 * it piece by piece through read_upload().
 */
#include "net/smtp_send.h"

#include <algorithm>
#include <ctime>
#include <random>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/encoding.h"
#include "net/imap_client.h"

namespace orvo::net {

namespace {

// Accepted addresses go unquoted into header lines, comma-joined lists and "<...>" envelope
// arguments, so characters that would end or split any of these are refused. Control characters,
// including CR and LF, fall under the 0x20 limit; bytes from 0x80 up pass.
bool fit_address(std::string_view a) {
    if (a.empty() || a.size() > 320 || a.find('@') == std::string_view::npos) return false;
    return std::none_of(a.begin(), a.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '(' || c == ')';
    });
}

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + a;
    return out;
}

// The text with every line end CRLF, ending in one ("" stays "").
std::string crlf_lines(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CRLF pair counts as one line end, so its LF is skipped: "a\r\nb" keeps one break,
            // while "a\n\rb" becomes two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    if (!out.ends_with("\r\n")) out += "\r\n";
    return out;
}

// The word is written unquoted into a Content-Type parameter, so anything that could end the
// value, such as ';' or a line break, has to be kept out.
bool method_word(std::string_view m) {
    return !m.empty() && m.size() <= 32 &&
           std::all_of(m.begin(), m.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '-'; });
}

// A boundary found in neither text.
std::string boundary_for(std::string_view a, std::string_view b) {
    // Each draw gives 32 bits, printed as eight hex digits. A candidate that occurs in either part
    // is thrown away, since it could be read as the end of that part.
    std::random_device random;
    while (true) {
        const std::string candidate = fmt::format("=_part_{:08x}{:08x}", random(), random());
        if (a.find(candidate) == std::string_view::npos && b.find(candidate) == std::string_view::npos) return candidate;
    }
}

// The SASL mechanism of a token login, or an error.
std::expected<std::string, std::string> token_mechanism(const MailLogin& login) {
    if (login.mechanism.empty() || login.mechanism == "XOAUTH2") return std::string("XOAUTH2");
    if (login.mechanism == "OAUTHBEARER") return login.mechanism;
    return std::unexpected(fmt::format("Not an OAuth2 sign-in method: {}", login.mechanism));
}

struct Upload {
    std::string_view data;
};

// The callback libcurl calls for more data. It copies at most size * count bytes and moves the
// view past them; once the view is empty it returns 0, which ends the upload.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, up->data.size());
    std::copy_n(up->data.data(), n, buffer);
    up->data.remove_prefix(n);
    return n;
}

}  // namespace

std::expected<std::string, std::string> format_mail(const MailMessage& m) {
    if (!fit_address(m.from)) return std::unexpected(fmt::format("Not a usable sender address: {}", m.from));
    if (m.to.empty()) return std::unexpected(std::string("No recipient"));
    for (const auto* list : {&m.to, &m.cc})
        for (const auto& a : *list)
            if (!fit_address(a)) return std::unexpected(fmt::format("Not a usable recipient address: {}", a));
    if (m.subject.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(std::string("The subject may not contain line breaks"));
    std::string subject = m.subject;
    // Headers are limited to ASCII here, so other subjects become a Base64 encoded word: "é" is
    // the bytes C3 A9 and gives "=?UTF-8?B?w6k=?=".
    if (!ascii(subject)) subject = "=?UTF-8?B?" + core::encode_base64(subject) + "?=";
    if (m.calendar && !method_word(m.calendar->method))
        return std::unexpected(fmt::format("Not a calendar method: {}", m.calendar->method));
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The time is broken down in UTC, which is what makes the fixed "+0000" in the format correct.
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string out = fmt::format("Date: {}\r\nFrom: {}\r\nTo: {}\r\n", date, m.from, join(m.to));
    if (!m.cc.empty()) out += fmt::format("Cc: {}\r\n", join(m.cc));
    out += fmt::format("Subject: {}\r\nMIME-Version: 1.0\r\n", subject);
    constexpr std::string_view kText = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    if (!m.calendar) return out + std::string(kText) + crlf_lines(m.body);
    // The text and the calendar as two forms of one message.
    const std::string body = crlf_lines(m.body);
    const std::string ics = crlf_lines(m.calendar->ics);
    const std::string boundary = boundary_for(body, ics);
    // The quotes are required because the boundary contains '=', which may not stand in a bare
    // parameter value.
    out += fmt::format("Content-Type: multipart/alternative; boundary=\"{}\"\r\n\r\n", boundary);
    // Each part ends in CRLF, or is empty right after the blank line of its headers, so the next
    // "--" marker starts a line of its own. The plain text comes first because readers of
    // multipart/alternative prefer the last form they understand.
    out += fmt::format("--{}\r\n{}{}", boundary, kText, body);
    out += fmt::format("--{}\r\nContent-Type: text/calendar; charset=UTF-8; method={}\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n\r\n{}",
                       boundary, m.calendar->method, ics);
    out += fmt::format("--{}--\r\n", boundary);
    return out;
}

std::expected<void, std::string> send_mail(const SmtpServer& server, const SmtpLogin& login, const MailMessage& message,
                                           std::chrono::seconds limit) {
    // Plain connections are accepted only to this machine, so neither the login nor the message
    // crosses a network unencrypted.
    if (!server.tls && !is_loopback_host(server.host))
        return std::unexpected(fmt::format("Refusing an unencrypted SMTP connection to {}", server.host));
    auto text = format_mail(message);
    if (!text) return std::unexpected(text.error());
    auto mechanism = token_mechanism(login);
    // The mechanism matters only for a token login, so a bad name is ignored when a password is
    // used. Passing this check is also what allows *mechanism to be read further down.
    if (!login.token.empty() && !mechanism) return std::unexpected(mechanism.error());
    CURL* easy = curl_easy_init();
    if (!easy) return std::unexpected(std::string("curl_easy_init failed"));
    // An IPv6 literal needs brackets in a URL to keep its colons apart from the port: "::1"
    // becomes "[::1]". A host already bracketed is left as it is.
    const std::string host = server.host.find(':') != std::string::npos && server.host.front() != '['
                                 ? "[" + server.host + "]"
                                 : server.host;
    const bool implicit_tls = server.tls && server.implicit_tls;
    const std::string url = fmt::format("{}://{}:{}/", implicit_tls ? "smtps" : "smtp", host, server.port);
    curl_slist* rcpt = nullptr;
    // Cc recipients need an envelope entry too, because the server delivers by RCPT commands and
    // not by the headers.
    for (const auto* list : {&message.to, &message.cc})
        for (const auto& a : *list) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    const std::string from = "<" + message.from + ">";
    Upload up{*text};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // With the "smtp" scheme, CURLUSESSL_ALL demands an upgrade through STARTTLS and fails the
    // transfer if the server does not offer it, rather than going on in plain text.
    curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(server.tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    std::string options;
    if (!login.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, login.user.c_str());
        if (login.token.empty()) {
            curl_easy_setopt(easy, CURLOPT_PASSWORD, login.password.c_str());
        } else {
            options = "AUTH=" + *mechanism;
            curl_easy_setopt(easy, CURLOPT_XOAUTH2_BEARER, login.token.c_str());
            curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, options.c_str());
        }
    }
    if (!server.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, server.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
    // libcurl keeps the pointer and does not copy the list, so it is freed only after the
    // transfer. The upload state and the error buffer must likewise outlive curl_easy_perform().
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_upload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &up);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text->size()));
    const CURLcode rc = curl_easy_perform(easy);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK)
        return std::unexpected(fmt::format("Failed to send the message: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    return {};
}

}  // namespace orvo::net
