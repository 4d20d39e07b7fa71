#include "platform/eds/eds_backend.h"

#include <libedataserver/libedataserver.h>

namespace orvo::platform::eds {

namespace {

std::string text(const gchar* s) { return s ? std::string(s) : std::string(); }

std::string take_error(GError* error) {
    std::string out = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return out;
}

struct Registry {
    ESourceRegistry* registry = nullptr;
    ~Registry() {
        if (registry) g_object_unref(registry);
    }
};

std::expected<ESourceRegistry*, std::string> open_registry(Registry& holder) {
    // The registry's bus (the process's shared one) must not end the process
    // when it closes.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected(take_error(error));
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    holder.registry = e_source_registry_new_sync(nullptr, &error);
    if (!holder.registry) return std::unexpected(take_error(error));
    return holder.registry;
}

MailServerSource server_of(ESource* source) {
    MailServerSource out;
    out.uid = text(e_source_get_uid(source));
    if (e_source_has_extension(source, E_SOURCE_EXTENSION_AUTHENTICATION)) {
        auto* auth = static_cast<ESourceAuthentication*>(e_source_get_extension(source, E_SOURCE_EXTENSION_AUTHENTICATION));
        out.host = text(e_source_authentication_get_host(auth));
        out.port = e_source_authentication_get_port(auth);
        out.user = text(e_source_authentication_get_user(auth));
        out.method = text(e_source_authentication_get_method(auth));
    }
    if (e_source_has_extension(source, E_SOURCE_EXTENSION_SECURITY)) {
        auto* security = static_cast<ESourceSecurity*>(e_source_get_extension(source, E_SOURCE_EXTENSION_SECURITY));
        out.security = text(e_source_security_get_method(security));
    }
    return out;
}

// The source `uid` (a reference the caller drops), or why there is none.
std::expected<ESource*, std::string> configured_source(Registry& holder, const std::string& uid) {
    auto registry = open_registry(holder);
    if (!registry) return std::unexpected(registry.error());
    ESource* source = e_source_registry_ref_source(*registry, uid.c_str());
    if (!source) return std::unexpected(std::string("the account is no longer configured"));
    return source;
}

}  // namespace

std::expected<std::vector<MailAccountSource>, std::string> desktop_mail_accounts_sources() {
    Registry holder;
    auto registry = open_registry(holder);
    if (!registry) return std::unexpected(registry.error());
    std::vector<MailAccountSource> out;
    GList* accounts = e_source_registry_list_enabled(*registry, E_SOURCE_EXTENSION_MAIL_ACCOUNT);
    for (GList* l = accounts; l; l = l->next) {
        auto* source = static_cast<ESource*>(l->data);
        auto* account = static_cast<ESourceMailAccount*>(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_ACCOUNT));
        // Local folders and search folders are accounts too; only IMAP ones serve here.
        if (text(e_source_backend_get_backend_name(E_SOURCE_BACKEND(account))) != "imapx") continue;
        MailAccountSource a;
        a.name = text(e_source_get_display_name(source));
        a.incoming = server_of(source);
        const std::string identity_uid = text(e_source_mail_account_get_identity_uid(account));
        if (ESource* identity = identity_uid.empty() ? nullptr : e_source_registry_ref_source(*registry, identity_uid.c_str())) {
            if (e_source_has_extension(identity, E_SOURCE_EXTENSION_MAIL_IDENTITY)) {
                auto* id = static_cast<ESourceMailIdentity*>(e_source_get_extension(identity, E_SOURCE_EXTENSION_MAIL_IDENTITY));
                a.address = text(e_source_mail_identity_get_address(id));
            }
            if (e_source_has_extension(identity, E_SOURCE_EXTENSION_MAIL_SUBMISSION)) {
                auto* sub = static_cast<ESourceMailSubmission*>(
                    e_source_get_extension(identity, E_SOURCE_EXTENSION_MAIL_SUBMISSION));
                const std::string transport_uid = text(e_source_mail_submission_get_transport_uid(sub));
                if (ESource* transport =
                        transport_uid.empty() ? nullptr : e_source_registry_ref_source(*registry, transport_uid.c_str())) {
                    if (e_source_has_extension(transport, E_SOURCE_EXTENSION_MAIL_TRANSPORT)) {
                        auto* t = static_cast<ESourceMailTransport*>(
                            e_source_get_extension(transport, E_SOURCE_EXTENSION_MAIL_TRANSPORT));
                        if (text(e_source_backend_get_backend_name(E_SOURCE_BACKEND(t))) == "smtp")
                            a.outgoing = server_of(transport);
                    }
                    g_object_unref(transport);
                }
            }
            g_object_unref(identity);
        }
        out.push_back(std::move(a));
    }
    g_list_free_full(accounts, g_object_unref);
    return out;
}

std::expected<std::string, std::string> mail_source_password(const std::string& uid) {
    Registry holder;
    auto found_source = configured_source(holder, uid);
    if (!found_source) return std::unexpected(found_source.error());
    ESource* source = *found_source;
    gchar* password = nullptr;
    GError* error = nullptr;
    const gboolean found = e_source_lookup_password_sync(source, nullptr, &password, &error);
    g_object_unref(source);
    if (!found) return std::unexpected("no stored password: " + take_error(error));
    if (!password) return std::unexpected(std::string("no password is stored for the account"));
    std::string out = password;
    e_util_safe_free_string(password);
    return out;
}

std::expected<std::string, std::string> mail_source_access_token(const std::string& uid) {
    Registry holder;
    auto found_source = configured_source(holder, uid);
    if (!found_source) return std::unexpected(found_source.error());
    ESource* source = *found_source;
    gchar* token = nullptr;
    gint expires_in = 0;
    GError* error = nullptr;
    const gboolean got = e_source_get_oauth2_access_token_sync(source, nullptr, &token, &expires_in, &error);
    g_object_unref(source);
    if (!got) return std::unexpected("no OAuth2 access token: " + take_error(error));
    if (!token || !*token) {
        e_util_safe_free_string(token);
        return std::unexpected(std::string("no OAuth2 access token for the account"));
    }
    std::string out = token;
    e_util_safe_free_string(token);
    return out;
}

}  // namespace orvo::platform::eds
