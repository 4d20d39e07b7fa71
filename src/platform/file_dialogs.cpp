/*
 * Shows one open dialog at a time and blocks the calling thread until it ends, through the
 * registered shell callback if one is set and otherwise over D-Bus to the desktop portal. The
 * portal route subscribes to the request's Response signal, calls OpenFile, then runs a private
 * main context until on_response has filled the Pending record. Abandoning sets a flag first and
 * then wakes whichever of the two waits is running, which sees the flag and returns an error.
 */
#include "platform/file_dialogs.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>

namespace orvo::platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

std::atomic<bool> g_open{false};
std::mutex g_wait_mu;
GMainContext* g_waiting = nullptr;  // the open dialog's context, under g_wait_mu
std::atomic<bool> g_abandoned{false};
std::condition_variable g_native_wake;  // with g_wait_mu

std::mutex g_native_mu;
NativeFileDialog g_native;

// The outcome of a dialog of the window shell; `done` may come after the
// waiter left (at shutdown), so the record is shared.
struct NativeRun {
    bool done = false;
    std::optional<std::vector<std::string>> paths;
};

std::expected<std::vector<std::string>, DialogError> run_native(const NativeFileDialog& dialog, DialogKind kind) {
    // Each call has its own record, so a late `done` from an earlier, abandoned dialog may wake a
    // newer waiter but cannot satisfy its condition.
    auto run = std::make_shared<NativeRun>();
    dialog(kind, [run](std::optional<std::vector<std::string>> paths) {
        {
            std::lock_guard lk(g_wait_mu);
            run->done = true;
            run->paths = std::move(paths);
        }
        g_native_wake.notify_all();
    });
    std::unique_lock lk(g_wait_mu);
    g_native_wake.wait(lk, [&] { return run->done || g_abandoned.load(); });
    // No DialogRun exists on this route, so the claim made in open_file_dialog is given back here,
    // before any of the returns.
    g_open = false;
    if (!run->done) return std::unexpected(DialogError{DialogFailure::unavailable, "shutting down"});
    if (!run->paths) return std::unexpected(DialogError{DialogFailure::failed, "the window shell's dialog failed"});
    return std::move(*run->paths);
}

struct Pending {
    bool done = false;
    // Overwritten by the response; it is read only once `done` is set.
    guint32 code = 2;
    std::vector<std::string> paths;
};

std::string random_token() {
    std::random_device rd;
    static constexpr char hex[] = "0123456789abcdef";
    std::string t = "orvo_";
    // Sixteen hex digits give 64 random bits, so a request path is practically never reused.
    for (int i = 0; i < 16; ++i) t += hex[rd() % 16];
    return t;
}

// The path the portal gives the request of `token` from this connection.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // A unique name such as ":1.42" becomes "1_42", since object path elements allow only letters,
    // digits and underscores; the result ends in "/request/1_42/orvo_...".
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (auto& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // A signal of another shape is ignored and `done` stays false, so the wait goes on.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &p->code, &results);
    if (GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        // Only the array is allocated here; its strings belong to `uris`, so the array alone is
        // freed, and `uris` is released after the loop.
        const gchar** list = g_variant_get_strv(uris, &n);
        for (gsize i = 0; i < n; ++i) {
            gchar* path = g_filename_from_uri(list[i], nullptr, nullptr);
            if (path && g_utf8_validate(path, -1, nullptr)) p->paths.emplace_back(path);
            g_free(path);
        }
        g_free(list);
        g_variant_unref(uris);
    }
    g_variant_unref(results);
    p->done = true;
}

// Takes ownership of `err`, which may be null; the message is copied before the error is freed.
std::unexpected<DialogError> failure(DialogFailure kind, GError* err) {
    std::string detail = err ? err->message : "";
    if (err) g_error_free(err);
    return std::unexpected(DialogError{kind, std::move(detail)});
}

struct DialogRun {
    GMainContext* ctx = g_main_context_new();
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    DialogRun() {
        // Signal callbacks are delivered to the context that is the thread's default when
        // subscribing. With this one pushed first, on_response runs only on the waiting thread, so
        // Pending needs no lock.
        g_main_context_push_thread_default(ctx);
        std::lock_guard lk(g_wait_mu);
        g_waiting = ctx;
    }
    ~DialogRun() {
        {
            // Cleared under the lock before the context is released below, so abandon_file_dialog
            // cannot wake a freed context.
            std::lock_guard lk(g_wait_mu);
            g_waiting = nullptr;
        }
        if (bus) {
            // Must precede the draining loop: the caller's `pending` was declared after its
            // DialogRun and is already destroyed, so a callback run now would write to dead
            // memory.
            if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
        // Comes last, so the next dialog cannot set g_waiting while this one is still tearing
        // down.
        g_open = false;
    }
};

}  // namespace

std::expected<std::vector<std::string>, DialogError> open_file_dialog(DialogKind kind) {
    bool idle = false;
    if (!g_open.compare_exchange_strong(idle, true)) return std::unexpected(DialogError{DialogFailure::busy, {}});
    // Clears what an earlier abandon left behind; otherwise this dialog would end at once.
    g_abandoned = false;
    NativeFileDialog native;
    {
        std::lock_guard lk(g_native_mu);
        // Copied so that the lock is not held while the dialog is open, and set_native_file_dialog
        // need not wait for the user.
        native = g_native;
    }
    if (native) return run_native(native, kind);
    DialogRun run;

    // A connection of its own: nothing is shared with other users of the bus.
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) return failure(DialogFailure::unavailable, err);
    run.bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!run.bus) return failure(DialogFailure::unavailable, err);

    Pending pending;
    const std::string token = random_token();
    std::string path = request_path(run.bus, token);
    // Subscribed before the call, so an answer that comes at once is not missed.
    auto subscribe = [&](const std::string& p) {
        return g_dbus_connection_signal_subscribe(run.bus, kPortal, "org.freedesktop.portal.Request", "Response",
                                                  p.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                  &pending, nullptr);
    };
    run.subscription = subscribe(path);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (kind == DialogKind::files) {
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    } else {
        g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    }
    const char* title = kind == DialogKind::files ? "Select files" : "Select folder";
    // The 30000 ms limit covers only the reply carrying the request handle; the user's choice
    // arrives later as a signal and has no time limit.
    GVariant* reply = g_dbus_connection_call_sync(
        run.bus, kPortal, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile",
        g_variant_new("(ssa{sv})", "", title, &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000,
        nullptr, &err);
    if (!reply) {
        // These errors mean nobody answers for the file chooser, so they count as unavailable;
        // others, such as a timeout, count as failed.
        const bool absent = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                            g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                            g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                            g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
        return failure(absent ? DialogFailure::unavailable : DialogFailure::failed, err);
    }
    const gchar* handle = nullptr;
    // `handle` points into `reply`, so it must be used or copied before the unref below.
    g_variant_get(reply, "(&o)", &handle);
    if (handle && path != handle && !pending.done) {
        // An older portal names the request itself.
        g_dbus_connection_signal_unsubscribe(run.bus, run.subscription);
        path = handle;
        run.subscription = subscribe(path);
    }
    g_variant_unref(reply);

    while (!pending.done && !g_abandoned) g_main_context_iteration(run.ctx, TRUE);
    if (!pending.done) return std::unexpected(DialogError{DialogFailure::unavailable, "shutting down"});
    if (pending.code == 1) return std::vector<std::string>{};
    if (pending.code != 0) return std::unexpected(DialogError{DialogFailure::failed, "response " + std::to_string(pending.code)});
    return std::move(pending.paths);
}

void abandon_file_dialog() {
    g_abandoned = true;
    {
        // Taking the lock after setting the flag also serves run_native: its waiter either sees
        // the flag when it checks, or is already waiting when the notify comes.
        std::lock_guard lk(g_wait_mu);
        if (g_waiting) g_main_context_wakeup(g_waiting);
    }
    g_native_wake.notify_all();
}

void set_native_file_dialog(NativeFileDialog dialog) {
    std::lock_guard lk(g_native_mu);
    g_native = std::move(dialog);
}

}  // namespace orvo::platform
