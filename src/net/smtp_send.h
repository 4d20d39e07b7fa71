#pragma once
// Sending one message over SMTP (libcurl): its text, and a calendar part
// beside it when it carries one. TLS from the start or by STARTTLS, plain
// only to a server on loopback; the login by password or OAuth2 token. Addresses
// and the subject may not carry line breaks, so no text becomes a header or
// a command of its own.
//
//   auto sent = send_mail({"smtp.example.org", 587, true}, {user, password},
//                         {.from = "me@example.org", .to = {"you@example.org"}, .subject = "Hi"});
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "net/mail_login.h"

namespace orvo::net {

struct SmtpServer {
    std::string host;
    int port = 587;
    bool tls = true;            // false only for a server on loopback
    bool implicit_tls = false;  // TLS from the start; else STARTTLS
    std::string ca_file;        // trusted certificates (PEM) in place of the system's; empty: the system's
};

using SmtpLogin = MailLogin;

// A calendar part sent beside the text (an iMIP message): iCalendar text
// and its scheduling method ("REPLY", "REQUEST", ...).
struct CalendarPart {
    std::string ics;
    std::string method;
};

struct MailMessage {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string body;
    std::optional<CalendarPart> calendar;  // none: the text alone
};

// The message as it goes out (headers, a blank line, the body with CRLF
// line ends); an error when an address or the subject is unfit.
std::expected<std::string, std::string> format_mail(const MailMessage& message);

std::expected<void, std::string> send_mail(const SmtpServer& server, const SmtpLogin& login,
                                           const MailMessage& message,
                                           std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace orvo::net
