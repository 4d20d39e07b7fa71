#include "platform/kdeconnect.h"

#include <algorithm>
#include <optional>

#include <gio/gio.h>

#include "platform/dbus_connection.h"
#include "platform/kdeconnect_message.h"

namespace orvo::platform {

namespace {

constexpr const char* kService = "org.kde.kdeconnect";
constexpr const char* kConversations = "org.kde.kdeconnect.device.conversations";

PhoneError failed(std::string message) { return {PhoneFault::failed, std::move(message)}; }

PhoneError call_error(Error e) {
    return {e.is(Error::Kind::Unavailable) ? PhoneFault::absent : PhoneFault::failed, std::move(e.text)};
}

std::expected<BusPtr, PhoneError> bus_or_absent() {
    auto bus = session_bus();
    if (!bus) return std::unexpected(PhoneError{PhoneFault::absent, bus.error().message()});
    return std::move(*bus);
}

std::string device_path(const Phone& phone) { return "/modules/kdeconnect/devices/" + phone.id; }

// A device id is a path element of the daemon's objects.
bool valid_device_id(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Signals of the phone's conversations, collected on a main context of the
// calling thread's own while it waits.
struct ThreadReader {
    std::int64_t thread = 0;
    std::size_t count = 0;
    std::vector<PhoneMessage> messages;
    bool loaded = false;
    bool timed_out = false;
};

void on_conversation_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GVariant* params, gpointer data) {
    auto* reader = static_cast<ThreadReader*>(data);
    const std::string_view signal(name);
    if (signal == "conversationUpdated" || signal == "conversationCreated") {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(v)"))) return;
        GVariant* boxed = g_variant_get_child_value(params, 0);
        auto message = read_phone_message(boxed);
        g_variant_unref(boxed);
        if (message && message->thread == reader->thread) reader->messages.push_back(std::move(*message));
    } else if (signal == "conversationLoaded") {
        gint64 id = 0;
        guint64 total = 0;
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(xt)"))) g_variant_get(params, "(xt)", &id, &total);
        if (id == reader->thread) reader->loaded = true;
    }
}

gboolean on_wait_over(gpointer data) {
    static_cast<ThreadReader*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

void newest_first(std::vector<PhoneMessage>& messages) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const PhoneMessage& a, const PhoneMessage& b) { return a.date_ms > b.date_ms; });
}

}  // namespace

std::expected<Phone, PhoneError> sms_phone() {
    auto bus = bus_or_absent();
    if (!bus) return std::unexpected(bus.error());
    // Reachable and paired devices only.
    auto listed = dbus_call(bus->get(), kService, "/modules/kdeconnect", "org.kde.kdeconnect.daemon", "devices",
                            g_variant_new("(bb)", TRUE, TRUE), "(as)");
    if (!listed) return std::unexpected(call_error(std::move(listed.error())));
    GVariantIter* it = nullptr;
    const gchar* id = nullptr;
    std::vector<std::string> ids;
    g_variant_get(listed->get(), "(as)", &it);
    while (g_variant_iter_next(it, "&s", &id)) {
        if (valid_device_id(id)) ids.emplace_back(id);
    }
    g_variant_iter_free(it);
    for (const auto& device : ids) {
        Phone phone{device, device};
        const std::string path = device_path(phone);
        auto has = dbus_call(bus->get(), kService, path.c_str(), "org.kde.kdeconnect.device", "hasPlugin",
                             g_variant_new("(s)", "kdeconnect_sms"), "(b)");
        gboolean sms = FALSE;
        if (!has) continue;
        g_variant_get(has->get(), "(b)", &sms);
        if (!sms) continue;
        if (auto name = dbus_call(bus->get(), kService, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.kdeconnect.device", "name"), "(v)")) {
            GVariant* v = nullptr;
            g_variant_get(name->get(), "(v)", &v);
            if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) phone.name = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        return phone;
    }
    return std::unexpected(PhoneError{PhoneFault::no_phone, "no paired phone with text messages is reachable"});
}

std::expected<void, PhoneError> send_phone_sms(const Phone& phone, const std::string& address,
                                               const std::string& text) {
    auto bus = bus_or_absent();
    if (!bus) return std::unexpected(bus.error());
    GVariantBuilder addresses;
    g_variant_builder_init(&addresses, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&addresses, "v", g_variant_new("(s)", address.c_str()));
    GVariantBuilder attachments;
    g_variant_builder_init(&attachments, G_VARIANT_TYPE("av"));
    // The default SIM (-1).
    const std::string path = device_path(phone) + "/sms";
    auto r = dbus_call(bus->get(), kService, path.c_str(), "org.kde.kdeconnect.device.sms", "sendSms",
                       g_variant_new("(avsavx)", &addresses, text.c_str(), &attachments, gint64{-1}), nullptr);
    if (!r) return std::unexpected(call_error(std::move(r.error())));
    return {};
}

std::expected<std::vector<PhoneMessage>, PhoneError> phone_conversations(const Phone& phone) {
    auto bus = bus_or_absent();
    if (!bus) return std::unexpected(bus.error());
    const std::string path = device_path(phone);
    auto r = dbus_call(bus->get(), kService, path.c_str(), kConversations, "activeConversations", nullptr, "(av)");
    if (!r) return std::unexpected(call_error(std::move(r.error())));
    std::vector<PhoneMessage> out;
    GVariant* list = g_variant_get_child_value(r->get(), 0);
    const gsize n = g_variant_n_children(list);
    for (gsize i = 0; i < n; ++i) {
        GVariant* item = g_variant_get_child_value(list, i);
        if (auto m = read_phone_message(item)) out.push_back(std::move(*m));
        g_variant_unref(item);
    }
    g_variant_unref(list);
    newest_first(out);
    return out;
}

std::expected<std::vector<PhoneMessage>, PhoneError> phone_thread(const Phone& phone, std::int64_t thread, int count,
                                                                  std::chrono::milliseconds wait) {
    if (count <= 0) return std::vector<PhoneMessage>{};
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    ThreadReader reader{thread, static_cast<std::size_t>(count), {}, false, false};
    std::optional<PhoneError> failure;
    {
        // Opened with the context pushed, so that its signals reach it.
        auto bus = bus_or_absent();
        if (!bus) {
            failure = bus.error();
        } else {
            const std::string path = device_path(phone);
            const guint subscription = g_dbus_connection_signal_subscribe(
                bus->get(), kService, kConversations, nullptr, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                on_conversation_signal, &reader, nullptr);
            auto r = dbus_call(bus->get(), kService, path.c_str(), kConversations, "requestConversation",
                               g_variant_new("(xii)", gint64{thread}, 0, count), nullptr);
            if (!r) {
                failure = call_error(std::move(r.error()));
            } else {
                GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
                g_source_set_callback(timer, on_wait_over, &reader, nullptr);
                g_source_attach(timer, context);
                while (!reader.loaded && !reader.timed_out && reader.messages.size() < reader.count)
                    g_main_context_iteration(context, TRUE);
                g_source_destroy(timer);
                g_source_unref(timer);
                // Signals already queued are still read.
                while (g_main_context_iteration(context, FALSE)) {
                }
            }
            g_dbus_connection_signal_unsubscribe(bus->get(), subscription);
        }
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (failure) return std::unexpected(std::move(*failure));
    if (reader.messages.empty() && reader.timed_out && !reader.loaded)
        return std::unexpected(failed("the phone sent no messages of the conversation within " +
                                      std::to_string(wait.count() / 1000) + " s"));
    // A message sent again (updated) counts once.
    std::vector<PhoneMessage> unique;
    for (auto& m : reader.messages) {
        if (std::none_of(unique.begin(), unique.end(), [&](const PhoneMessage& u) { return u.id == m.id; }))
            unique.push_back(std::move(m));
    }
    reader.messages = std::move(unique);
    newest_first(reader.messages);
    if (reader.messages.size() > reader.count) reader.messages.resize(reader.count);
    return std::move(reader.messages);
}

}  // namespace orvo::platform
