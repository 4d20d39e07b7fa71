/*
 * Opens connections to the session or system bus and makes single blocking calls over them,
 * turning GLib errors into Error values. session_bus and system_bus each settle on an address and
 * hand it to open_address, which gives the caller a connection it owns. That connection is then
 * passed as a raw pointer to dbus_call, so the BusPtr has to outlive the call. Failures in both
 * steps get their text from take_gerror, which also frees the GError.
 */
#include "platform/dbus_connection.h"

#include "core/env.h"
#include "platform/session_bus.h"

#include <utility>

namespace orvo::platform {

std::string take_gerror(GError* err) {
    if (!err) return "unknown D-Bus error";
    // The remote error's name is kept out of the text.
    if (g_dbus_error_is_remote_error(err)) g_dbus_error_strip_remote_error(err);
    // The text is copied before the error is freed, and after the strip, which edits the message
    // in place.
    std::string text = err->message ? err->message : "unknown D-Bus error";
    g_error_free(err);
    return text;
}

namespace {

std::expected<BusPtr, Error> open_address(const std::string& address) {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!c) return std::unexpected(Error::unavailable(take_gerror(err)));
    // Closing is ours: the connection must not end the process.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return BusPtr(c);
}

}  // namespace

std::expected<BusPtr, Error> session_bus() {
    if (auto missing = session_bus_missing()) return std::unexpected(Error::unavailable(*missing));
    // A variable that is set but empty counts as unset. With XDG_RUNTIME_DIR at /run/user/1000,
    // the fallback is unix:path=/run/user/1000/bus.
    if (auto addr = core::env::get("DBUS_SESSION_BUS_ADDRESS"); addr && !addr->empty()) return open_address(*addr);
    return open_address("unix:path=" + core::env::get("XDG_RUNTIME_DIR").value_or("") + "/bus");
}

std::expected<BusPtr, Error> system_bus() {
    if (auto addr = core::env::get("DBUS_SYSTEM_BUS_ADDRESS"); addr && !addr->empty()) return open_address(*addr);
    return open_address("unix:path=/run/dbus/system_bus_socket");
}

std::expected<GVariantPtr, Error> dbus_call(GDBusConnection* bus, const std::string& dest, const char* path,
                                            const char* iface, const char* method, GVariant* params,
                                            const char* reply_type) {
    GError* err = nullptr;
    // A reply whose type differs from reply_type comes back as an error too, and ends as Failed
    // below.
    GVariant* reply = g_dbus_connection_call_sync(bus, dest.c_str(), path, iface, method, params,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (reply) return GVariantPtr(reply);
    auto kind = Error::Kind::Failed;
    if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        kind = Error::Kind::Unavailable;
    else if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
        kind = Error::Kind::Denied;
    else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        kind = Error::Kind::TimedOut;
    // The kind has to be settled by now, since take_gerror frees err.
    return std::unexpected(Error(kind, take_gerror(err)));
}

}  // namespace orvo::platform
