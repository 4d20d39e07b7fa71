#pragma once
// The desktop's mail accounts as Evolution Data Server's source registry
// keeps them (set up in Evolution or GNOME Online Accounts): the incoming
// server of each IMAP account, its identity's address and the outgoing
// server of its transport. Passwords are looked up one at a time, by the
// source that holds them, and only when asked for.
#include <expected>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

struct MailServerSource {
    std::string host;
    int port = 0;
    std::string security;  // "none", "ssl-on-alternate-port" or "starttls-on-standard-port"
    std::string user;
    std::string method;    // the authentication method ("plain/password", "PLAIN", "XOAUTH2", ...)
    std::string uid;       // the source that holds the password
};

struct MailAccountSource {
    std::string name;
    std::string address;
    MailServerSource incoming;
    MailServerSource outgoing;  // host empty: the identity has no SMTP transport
};

// The enabled IMAP accounts; an error when the registry cannot be reached.
std::expected<std::vector<MailAccountSource>, Error> desktop_mail_accounts_sources();

// The password the desktop stored for a source.
std::expected<std::string, Error> mail_source_password(const std::string& uid);

// A current OAuth2 access token for a source that signs in by OAuth2, from
// the desktop (its online accounts refresh it).
std::expected<std::string, Error> mail_source_access_token(const std::string& uid);

}  // namespace orvo::platform
