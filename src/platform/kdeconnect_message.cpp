#include "platform/kdeconnect_message.h"

namespace orvo::platform {

namespace {

// Android's message boxes: 1 inbox; 2 sent, 4 outbox, 5 failed and 6 queued
// are the user's own.
bool is_from_me(gint32 type) { return type == 2 || type == 4 || type == 5 || type == 6; }

bool child_is(GVariant* v, gsize i, const char* type) {
    GVariant* c = g_variant_get_child_value(v, i);
    const bool ok = g_variant_is_of_type(c, G_VARIANT_TYPE(type));
    g_variant_unref(c);
    return ok;
}

}  // namespace

std::optional<PhoneMessage> read_phone_message(GVariant* value) {
    if (!value) return std::nullopt;
    // Variants may be nested; a bounded number are opened.
    GVariant* v = g_variant_ref(value);
    for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<PhoneMessage> out;
    if (g_variant_is_container(v) && g_variant_is_of_type(v, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(v) >= 7 &&
        child_is(v, 0, "i") && child_is(v, 1, "s") && child_is(v, 2, "a(s)") && child_is(v, 3, "x") &&
        child_is(v, 4, "i") && child_is(v, 6, "x")) {
        PhoneMessage m;
        GVariant* body = g_variant_get_child_value(v, 1);
        m.body = g_variant_get_string(body, nullptr);
        g_variant_unref(body);
        GVariant* addresses = g_variant_get_child_value(v, 2);
        GVariantIter it;
        g_variant_iter_init(&it, addresses);
        const gchar* address = nullptr;
        while (g_variant_iter_next(&it, "(&s)", &address)) m.addresses.emplace_back(address);
        g_variant_unref(addresses);
        gint64 date = 0, thread = 0;
        gint32 type = 0;
        g_variant_get_child(v, 3, "x", &date);
        g_variant_get_child(v, 4, "i", &type);
        g_variant_get_child(v, 6, "x", &thread);
        m.date_ms = date;
        m.from_me = is_from_me(type);
        m.thread = thread;
        if (g_variant_n_children(v) > 7 && child_is(v, 7, "i")) g_variant_get_child(v, 7, "i", &m.id);
        if (g_variant_n_children(v) >= 10 && child_is(v, 9, "a(xsss)")) {
            GVariant* files = g_variant_get_child_value(v, 9);
            g_variant_iter_init(&it, files);
            gint64 part = 0;
            const gchar *mime = nullptr, *data = nullptr, *uid = nullptr;
            while (g_variant_iter_next(&it, "(x&s&s&s)", &part, &mime, &data, &uid)) m.attachments.emplace_back(mime);
            g_variant_unref(files);
        }
        out = std::move(m);
    }
    g_variant_unref(v);
    return out;
}

}  // namespace orvo::platform
