#pragma once
// GDBus for the platform's own sources: the buses, reached without starting
// one, and one call with its reply. Not for use outside src/platform.
#include <expected>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/platform_error.h"

namespace orvo::platform {

struct GObjectUnref {
    void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { if (v) g_variant_unref(v); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The session bus (DBUS_SESSION_BUS_ADDRESS or XDG_RUNTIME_DIR/bus), or why
// there is none.
std::expected<BusPtr, Error> session_bus();
// The system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's socket).
std::expected<BusPtr, Error> system_bus();

// One method call, 10 s at most; `params` is consumed (a floating
// reference), `reply_type` null for any reply. The error's text is the D-Bus
// error's message; its kind is Unavailable when nobody owns `dest` and the
// bus cannot start it, Denied when the peer refused the caller, TimedOut
// when no reply came.
std::expected<GVariantPtr, Error> dbus_call(GDBusConnection* bus, const std::string& dest, const char* path,
                                            const char* iface, const char* method, GVariant* params,
                                            const char* reply_type);

// The error's message; frees it.
std::string take_gerror(GError* err);

}  // namespace orvo::platform
