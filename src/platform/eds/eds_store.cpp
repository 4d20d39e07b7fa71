#include "platform/eds/eds_backend.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libebook/libebook.h>
#include <libecal/libecal.h>

namespace orvo::platform::eds {

using namespace pim;

namespace {

// A GObject reference dropped at scope end.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* raw) : p(raw) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Ref() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct Error {
    GError* e = nullptr;
    ~Error() {
        if (e) g_error_free(e);
    }
    GError** out() { return &e; }
    std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

// How long one collection may take to open or to read before it is given up.
constexpr std::chrono::seconds kCollectionLimit{15};
// The connect calls skip waiting for a remote collection to come online
// (0 would wait without end).
constexpr guint32 kNoOnlineWait = static_cast<guint32>(-1);

// A GCancellable cancelled when the limit passes before the object goes.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
        timer_ = std::thread([this, limit] {
            std::unique_lock lock(mu_);
            if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        done_cv_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return cancellable_; }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mu_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread timer_;
};

std::string text_of(const char* s) { return s ? s : ""; }

std::string slow(const std::string& name) {
    return fmt::format("'{}' did not answer within {} s", name, kCollectionLimit.count());
}

ICalTimezone* local_zone() {
    ICalTimezone* zone = e_cal_util_get_system_timezone();
    return zone ? zone : i_cal_timezone_get_utc_timezone();
}

std::time_t to_time(ICalTime* t) {
    ICalTimezone* zone = i_cal_time_is_date(t) ? nullptr : i_cal_time_get_timezone(t);
    return i_cal_time_as_timet_with_zone(t, zone ? zone : local_zone());
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<Collection> list_sources(ESourceRegistry* registry, const char* extension, ESource* fallback) {
    std::vector<Collection> out;
    GList* sources = e_source_registry_list_enabled(registry, extension);
    for (GList* l = sources; l; l = l->next) {
        auto* source = E_SOURCE(l->data);
        Collection c{text_of(e_source_get_uid(source)), text_of(e_source_get_display_name(source)), false};
        c.is_default = fallback && c.uid == text_of(e_source_get_uid(fallback));
        out.push_back(std::move(c));
    }
    g_list_free_full(sources, g_object_unref);
    std::stable_sort(out.begin(), out.end(), [](const Collection& a, const Collection& b) { return a.name < b.name; });
    return out;
}


Person person_of(ICalProperty* prop, const char* address) {
    Person p;
    p.email = text_of(address);
    if (p.email.size() >= 7 && lower(p.email.substr(0, 7)) == "mailto:") p.email.erase(0, 7);
    if (Ref<ICalParameter> cn{i_cal_property_get_first_parameter(prop, I_CAL_CN_PARAMETER)}) {
        p.name = text_of(i_cal_parameter_get_cn(cn.get()));
    }
    if (Ref<ICalParameter> ps{i_cal_property_get_first_parameter(prop, I_CAL_PARTSTAT_PARAMETER)}) {
        switch (i_cal_parameter_get_partstat(ps.get())) {
            case I_CAL_PARTSTAT_ACCEPTED: p.status = "accepted"; break;
            case I_CAL_PARTSTAT_DECLINED: p.status = "declined"; break;
            case I_CAL_PARTSTAT_TENTATIVE: p.status = "tentative"; break;
            case I_CAL_PARTSTAT_NEEDSACTION: p.status = "pending"; break;
            case I_CAL_PARTSTAT_DELEGATED: p.status = "delegated"; break;
            case I_CAL_PARTSTAT_COMPLETED: p.status = "completed"; break;
            case I_CAL_PARTSTAT_INPROCESS: p.status = "in process"; break;
            default: break;
        }
    }
    return p;
}

// The values of one of a rule's BY… lists (the array freed).
std::vector<gshort> rule_values(GArray* values) {
    std::vector<gshort> out;
    if (!values) return out;
    for (guint i = 0; i < values->len; ++i) {
        const gshort v = g_array_index(values, gshort, i);
        if (v == I_CAL_RECURRENCE_ARRAY_MAX) break;
        out.push_back(v);
    }
    g_array_unref(values);
    return out;
}

std::optional<Recurrence> rule_of(ICalComponent* comp) {
    Ref<ICalProperty> prop(i_cal_component_get_first_property(comp, I_CAL_RRULE_PROPERTY));
    if (!prop) return std::nullopt;
    Ref<ICalRecurrence> recur(i_cal_property_get_rrule(prop.get()));
    if (!recur) return std::nullopt;
    Recurrence r;
    switch (i_cal_recurrence_get_freq(recur.get())) {
        case I_CAL_SECONDLY_RECURRENCE: r.freq = "SECONDLY"; break;
        case I_CAL_MINUTELY_RECURRENCE: r.freq = "MINUTELY"; break;
        case I_CAL_HOURLY_RECURRENCE: r.freq = "HOURLY"; break;
        case I_CAL_DAILY_RECURRENCE: r.freq = "DAILY"; break;
        case I_CAL_WEEKLY_RECURRENCE: r.freq = "WEEKLY"; break;
        case I_CAL_MONTHLY_RECURRENCE: r.freq = "MONTHLY"; break;
        case I_CAL_YEARLY_RECURRENCE: r.freq = "YEARLY"; break;
        default: r.freq = "NONE"; break;
    }
    r.interval = std::max<int>(1, i_cal_recurrence_get_interval(recur.get()));
    for (const gshort d : rule_values(i_cal_recurrence_get_by_day_array(recur.get()))) {
        const int weekday = static_cast<int>(i_cal_recurrence_day_day_of_week(d)) - 1;  // 1 = Sunday
        if (weekday >= 0 && weekday < 7) r.weekdays.push_back(weekday);
    }
    for (const gshort d : rule_values(i_cal_recurrence_get_by_month_day_array(recur.get()))) r.month_days.push_back(d);
    if (Ref<ICalTime> until{i_cal_recurrence_get_until(recur.get())}; until && !i_cal_time_is_null_time(until.get())) {
        r.until = to_time(until.get());
    }
    if (const int count = i_cal_recurrence_get_count(recur.get()); count > 0) r.count = count;
    return r;
}

struct Instances {
    std::string calendar;
    std::vector<Event>* out;
};

gboolean take_instance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
    auto* into = static_cast<Instances*>(data);
    Event e;
    e.calendar = into->calendar;
    e.uid = text_of(i_cal_component_get_uid(comp));
    e.title = text_of(i_cal_component_get_summary(comp));
    if (start) {
        e.start = to_time(start);
        e.all_day = i_cal_time_is_date(start);
    }
    if (end && !i_cal_time_is_null_time(end)) e.end = to_time(end);
    e.location = text_of(i_cal_component_get_location(comp));
    e.notes = text_of(i_cal_component_get_description(comp));
    if (Ref<ICalProperty> url{i_cal_component_get_first_property(comp, I_CAL_URL_PROPERTY)}) {
        e.url = text_of(i_cal_property_get_url(url.get()));
    }
    switch (i_cal_component_get_status(comp)) {
        case I_CAL_STATUS_TENTATIVE: e.status = "tentative"; break;
        case I_CAL_STATUS_CANCELLED: e.status = "cancelled"; break;
        case I_CAL_STATUS_CONFIRMED: e.status = "confirmed"; break;
        default: break;
    }
    if (Ref<ICalProperty> transp{i_cal_component_get_first_property(comp, I_CAL_TRANSP_PROPERTY)}) {
        const auto t = i_cal_property_get_transp(transp.get());
        e.availability = t == I_CAL_TRANSP_TRANSPARENT || t == I_CAL_TRANSP_TRANSPARENTNOCONFLICT ? "free" : "busy";
    }
    if (Ref<ICalProperty> org{i_cal_component_get_first_property(comp, I_CAL_ORGANIZER_PROPERTY)}) {
        e.organizer = person_of(org.get(), i_cal_property_get_organizer(org.get()));
    }
    for (ICalProperty* p = i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY); p;
         p = i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY)) {
        e.attendees.push_back(person_of(p, i_cal_property_get_attendee(p)));
        g_object_unref(p);
    }
    e.rule = rule_of(comp);
    into->out->push_back(std::move(e));
    return TRUE;
}

std::string rrule_text(const Recurrence& r) {
    static constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::string out = "FREQ=" + r.freq;
    if (r.interval > 1) out += fmt::format(";INTERVAL={}", r.interval);
    if (!r.weekdays.empty()) {
        out += ";BYDAY=";
        for (std::size_t i = 0; i < r.weekdays.size(); ++i) out += (i ? "," : "") + std::string(kDays[r.weekdays[i]]);
    }
    if (r.until) {
        std::tm tm{};
        const std::time_t t = *r.until;
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
        out += std::string(";UNTIL=") + buf;
    }
    if (r.count) out += fmt::format(";COUNT={}", *r.count);
    return out;
}

PimResult<void> create_component(ECalClient* client, ICalComponent* comp) {
    Error err;
    gchar* uid = nullptr;
    if (!e_cal_client_create_object_sync(client, comp, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, err.out())) {
        return std::unexpected(err.text());
    }
    g_free(uid);
    return {};
}

PimResult<void> remove_component(ECalClient* client, const std::string& uid) {
    Error err;
    if (!e_cal_client_remove_object_sync(client, uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                         nullptr, err.out())) {
        return std::unexpected(err.text());
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> labelled(EContact* contact, EContactField field) {
    std::vector<std::pair<std::string, std::string>> out;
    GList* attrs = e_contact_get_attributes(contact, field);
    for (GList* l = attrs; l; l = l->next) {
        auto* attr = static_cast<EVCardAttribute*>(l->data);
        gchar* value = e_vcard_attribute_get_value(attr);
        std::string label = "other";
        for (GList* t = e_vcard_attribute_get_param(attr, EVC_TYPE); t; t = t->next) {
            const std::string type = lower(text_of(static_cast<const char*>(t->data)));
            if (type == "pref" || type == "voice" || type == "internet") continue;
            label = type == "cell" ? "mobile" : type;
            break;
        }
        if (value && *value) out.emplace_back(label, value);
        g_free(value);
    }
    g_list_free_full(attrs, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
    return out;
}

void add_attribute(EContact* contact, const char* name, const char* type, const std::string& value) {
    EVCardAttribute* attr = e_vcard_attribute_new(nullptr, name);
    e_vcard_attribute_add_param_with_value(attr, e_vcard_attribute_param_new(EVC_TYPE), type);
    e_vcard_append_attribute_with_value(E_VCARD(contact), attr, value.c_str());
}

class EdsStore final : public PimStore {
public:
    explicit EdsStore(ESourceRegistry* registry) : registry_(registry) {}

    PimResult<std::vector<Collection>> calendars() override {
        Ref<ESource> def(e_source_registry_ref_default_calendar(registry_.get()));
        return list_sources(registry_.get(), E_SOURCE_EXTENSION_CALENDAR, def.get());
    }

    PimResult<std::vector<Event>> events(const Collection& calendar, std::time_t from, std::time_t to) override {
        auto client = connect_cal(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client) return std::unexpected(client.error());
        std::vector<Event> out;
        Instances into{calendar.name, &out};
        Deadline deadline(kCollectionLimit);
        e_cal_client_generate_instances_sync(*client, from, to, deadline.get(), take_instance, &into);
        if (deadline.passed()) return std::unexpected(slow(calendar.name));
        return out;
    }

    PimResult<void> create_event(const Collection& calendar, const NewEvent& event) override {
        auto client = connect_cal(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client) return std::unexpected(client.error());
        ICalTimezone* zone = local_zone();
        if (zone != i_cal_timezone_get_utc_timezone()) {
            Error err;
            if (!e_cal_client_add_timezone_sync(*client, zone, nullptr, err.out())) return std::unexpected(err.text());
        }
        Ref<ICalComponent> comp(i_cal_component_new_vevent());
        gchar* uid = e_util_generate_uid();
        i_cal_component_set_uid(comp.get(), uid);
        g_free(uid);
        i_cal_component_set_summary(comp.get(), event.title.c_str());
        Ref<ICalTime> start(i_cal_time_new_from_timet_with_zone(event.start, FALSE, zone));
        Ref<ICalTime> end(i_cal_time_new_from_timet_with_zone(event.end, FALSE, zone));
        i_cal_component_set_dtstart(comp.get(), start.get());
        i_cal_component_set_dtend(comp.get(), end.get());
        if (!event.location.empty()) i_cal_component_set_location(comp.get(), event.location.c_str());
        if (!event.notes.empty()) i_cal_component_set_description(comp.get(), event.notes.c_str());
        if (event.rule) {
            Ref<ICalRecurrence> recur(i_cal_recurrence_new_from_string(rrule_text(*event.rule).c_str()));
            if (!recur) return std::unexpected("the repeat rule could not be written");
            i_cal_component_take_property(comp.get(), i_cal_property_new_rrule(recur.get()));
        }
        return create_component(*client, comp.get());
    }

    PimResult<void> remove_event(const Collection& calendar, const std::string& uid, bool) override {
        auto client = connect_cal(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client) return std::unexpected(client.error());
        return remove_component(*client, uid);
    }

    PimResult<std::vector<std::string>> own_addresses(const Collection& calendar) override {
        auto client = connect_cal(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client) return std::unexpected(client.error());
        std::vector<std::string> out;
        gchar* owner = nullptr;
        if (e_client_get_backend_property_sync(E_CLIENT(*client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &owner,
                                               nullptr, nullptr) &&
            owner && *owner) {
            out.push_back(lower(owner));
        }
        g_free(owner);
        GList* identities = e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList* l = identities; l; l = l->next) {
            auto* ext = static_cast<ESourceMailIdentity*>(e_source_get_extension(E_SOURCE(l->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
            const std::string address = lower(text_of(e_source_mail_identity_get_address(ext)));
            if (!address.empty()) out.push_back(address);
        }
        g_list_free_full(identities, g_object_unref);
        return out;
    }

    PimResult<void> set_participation(const Collection& calendar, const std::string& uid, const std::string& address,
                                      const std::string& status) override {
        auto client = connect_cal(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client) return std::unexpected(client.error());
        ICalComponent* raw = nullptr;
        Error err;
        if (!e_cal_client_get_object_sync(*client, uid.c_str(), nullptr, &raw, nullptr, err.out())) {
            return std::unexpected(err.text());
        }
        Ref<ICalComponent> comp(raw);
        bool found = false;
        for (ICalProperty* p = i_cal_component_get_first_property(comp.get(), I_CAL_ATTENDEE_PROPERTY); p;
             p = i_cal_component_get_next_property(comp.get(), I_CAL_ATTENDEE_PROPERTY)) {
            if (lower(person_of(p, i_cal_property_get_attendee(p)).email) == lower(address)) {
                Ref<ICalParameter> ps(i_cal_parameter_new_partstat(status == "accepted" ? I_CAL_PARTSTAT_ACCEPTED
                                                                                         : I_CAL_PARTSTAT_DECLINED));
                i_cal_property_set_parameter(p, ps.get());
                found = true;
            }
            g_object_unref(p);
        }
        if (!found) return std::unexpected("you are not among its attendees");
        Error merr;
        if (!e_cal_client_modify_object_sync(*client, comp.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                             merr.out())) {
            return std::unexpected(merr.text());
        }
        reply_to_organizer(*client, comp.get(), address);
        return {};
    }

    PimResult<std::optional<std::string>> reply_to_mail(const Collection& calendar, const std::string& uid,
                                                        const std::string& address) override {
        auto client = connect_cal(calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
        if (!client) return std::unexpected(client.error());
        if (e_cal_client_check_save_schedules(*client) ||
            e_client_check_capability(E_CLIENT(*client), E_CAL_STATIC_CAPABILITY_CREATE_MESSAGES))
            return std::nullopt;
        ICalComponent* raw = nullptr;
        Error err;
        if (!e_cal_client_get_object_sync(*client, uid.c_str(), nullptr, &raw, nullptr, err.out())) {
            return std::unexpected(err.text());
        }
        Ref<ICalComponent> comp(raw);
        char* text = i_cal_component_as_ical_string(comp.get());
        auto reply = itip_reply_text(text_of(text), address);
        g_free(text);
        if (!reply) return std::unexpected(reply.error());
        return std::optional<std::string>(std::move(*reply));
    }

    // A server that schedules on save has told the organizer already; one
    // that makes the scheduling messages itself gets the REPLY to deliver.
    // A calendar that does neither (a local one) sends nothing here: its
    // invitations came by mail, and the answer goes back by mail
    // (reply_to_mail).
    static void reply_to_organizer(ECalClient* client, ICalComponent* event, const std::string& address) {
        if (e_cal_client_check_save_schedules(client)) return;
        if (!e_client_check_capability(E_CLIENT(client), E_CAL_STATIC_CAPABILITY_CREATE_MESSAGES)) return;
        char* text = i_cal_component_as_ical_string(event);
        auto reply = itip_reply_text(text_of(text), address);
        g_free(text);
        if (!reply) return;
        Ref<ICalComponent> message(i_cal_component_new_from_string(reply->c_str()));
        if (!message) return;
        GSList* users = nullptr;
        ICalComponent* modified = nullptr;
        Error err;
        if (e_cal_client_send_objects_sync(client, message.get(), E_CAL_OPERATION_FLAG_NONE, &users, &modified, nullptr,
                                           err.out())) {
            g_slist_free_full(users, g_free);
            if (modified) g_object_unref(modified);
        }
    }

    PimResult<std::vector<Collection>> task_lists() override {
        Ref<ESource> def(e_source_registry_ref_default_task_list(registry_.get()));
        return list_sources(registry_.get(), E_SOURCE_EXTENSION_TASK_LIST, def.get());
    }

    PimResult<std::vector<Task>> tasks(const Collection& list) override {
        auto client = connect_cal(list, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
        if (!client) return std::unexpected(client.error());
        GSList* objects = nullptr;
        Error err;
        if (!e_cal_client_get_object_list_sync(*client, "#t", &objects, nullptr, err.out())) {
            return std::unexpected(err.text());
        }
        std::vector<Task> out;
        for (GSList* l = objects; l; l = l->next) {
            auto* comp = I_CAL_COMPONENT(l->data);
            Task t;
            t.uid = text_of(i_cal_component_get_uid(comp));
            t.title = text_of(i_cal_component_get_summary(comp));
            t.notes = text_of(i_cal_component_get_description(comp));
            if (Ref<ICalTime> due{i_cal_component_get_due(comp)}; due && !i_cal_time_is_null_time(due.get())) {
                t.due = to_time(due.get());
            }
            if (Ref<ICalProperty> pr{i_cal_component_get_first_property(comp, I_CAL_PRIORITY_PROPERTY)}) {
                t.priority = i_cal_property_get_priority(pr.get());
            }
            Ref<ICalProperty> done(i_cal_component_get_first_property(comp, I_CAL_COMPLETED_PROPERTY));
            t.completed = i_cal_component_get_status(comp) == I_CAL_STATUS_COMPLETED || done;
            out.push_back(std::move(t));
        }
        g_slist_free_full(objects, g_object_unref);
        return out;
    }

    PimResult<void> create_task(const Collection& list, const Task& task) override {
        auto client = connect_cal(list, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
        if (!client) return std::unexpected(client.error());
        Ref<ICalComponent> comp(i_cal_component_new_vtodo());
        gchar* uid = e_util_generate_uid();
        i_cal_component_set_uid(comp.get(), uid);
        g_free(uid);
        i_cal_component_set_summary(comp.get(), task.title.c_str());
        if (!task.notes.empty()) i_cal_component_set_description(comp.get(), task.notes.c_str());
        if (task.priority > 0) i_cal_component_take_property(comp.get(), i_cal_property_new_priority(task.priority));
        if (task.due) {
            // A wall-clock moment: year, month, day and time of day as the user means them.
            std::tm tm{};
            const std::time_t t = *task.due;
            localtime_r(&t, &tm);
            Ref<ICalTime> due(i_cal_time_new_null_time());
            i_cal_time_set_date(due.get(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
            i_cal_time_set_time(due.get(), tm.tm_hour, tm.tm_min, tm.tm_sec);
            i_cal_component_set_due(comp.get(), due.get());
        }
        return create_component(*client, comp.get());
    }

    PimResult<void> complete_task(const Collection& list, const std::string& uid) override {
        auto client = connect_cal(list, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
        if (!client) return std::unexpected(client.error());
        ICalComponent* raw = nullptr;
        Error err;
        if (!e_cal_client_get_object_sync(*client, uid.c_str(), nullptr, &raw, nullptr, err.out())) {
            return std::unexpected(err.text());
        }
        Ref<ICalComponent> comp(raw);
        i_cal_component_set_status(comp.get(), I_CAL_STATUS_COMPLETED);
        if (Ref<ICalProperty> old{i_cal_component_get_first_property(comp.get(), I_CAL_PERCENTCOMPLETE_PROPERTY)}) {
            i_cal_component_remove_property(comp.get(), old.get());
        }
        i_cal_component_take_property(comp.get(), i_cal_property_new_percentcomplete(100));
        Ref<ICalTime> now(i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone()));
        i_cal_component_take_property(comp.get(), i_cal_property_new_completed(now.get()));
        Error merr;
        if (!e_cal_client_modify_object_sync(*client, comp.get(), E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                             nullptr, merr.out())) {
            return std::unexpected(merr.text());
        }
        return {};
    }

    PimResult<void> remove_task(const Collection& list, const std::string& uid) override {
        auto client = connect_cal(list, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
        if (!client) return std::unexpected(client.error());
        return remove_component(*client, uid);
    }

    PimResult<std::vector<Contact>> find_contacts(const std::string& name, std::size_t limit) override {
        EBookQuery* query = e_book_query_field_test(E_CONTACT_FULL_NAME, E_BOOK_QUERY_CONTAINS, name.c_str());
        gchar* sexp = e_book_query_to_string(query);
        e_book_query_unref(query);
        auto found = contacts_matching(sexp, false, limit);
        g_free(sexp);
        if (!found) return std::unexpected(found.error());
        std::vector<Contact> out;
        for (EContact* c : *found) {
            if (out.size() < limit) out.push_back(contact_of(c));
            g_object_unref(c);
        }
        return out;
    }

    PimResult<void> create_contact(const Contact& contact) override {
        Ref<ESource> source(e_source_registry_ref_default_address_book(registry_.get()));
        if (!source) return std::unexpected("no address book");
        auto client = connect_book(source.get());
        if (!client) return std::unexpected(client.error());
        Ref<EContact> c(e_contact_new());
        if (!contact.given_name.empty()) e_contact_set(c.get(), E_CONTACT_GIVEN_NAME, contact.given_name.c_str());
        if (!contact.family_name.empty()) e_contact_set(c.get(), E_CONTACT_FAMILY_NAME, contact.family_name.c_str());
        e_contact_set(c.get(), E_CONTACT_FULL_NAME, contact.full_name.c_str());
        if (!contact.company.empty()) e_contact_set(c.get(), E_CONTACT_ORG, contact.company.c_str());
        if (!contact.notes.empty()) e_contact_set(c.get(), E_CONTACT_NOTE, contact.notes.c_str());
        for (const auto& [label, value] : contact.emails) add_attribute(c.get(), EVC_EMAIL, label == "work" ? "WORK" : "HOME", value);
        for (const auto& [label, value] : contact.phones) add_attribute(c.get(), EVC_TEL, label == "mobile" ? "CELL" : "VOICE", value);
        gchar* uid = nullptr;
        Error aerr;
        if (!e_book_client_add_contact_sync(*client, c.get(), E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, aerr.out())) {
            return std::unexpected(aerr.text());
        }
        g_free(uid);
        return {};
    }

    PimResult<std::vector<std::string>> contact_groups() override {
        EBookQuery* query = e_book_query_any_field_contains("");
        gchar* sexp = e_book_query_to_string(query);
        e_book_query_unref(query);
        auto found = contacts_matching(sexp, true, static_cast<std::size_t>(-1));
        g_free(sexp);
        if (!found) return std::unexpected(found.error());
        std::vector<std::string> out;
        for (EContact* c : *found) {
            const char* name = static_cast<const char*>(e_contact_get_const(c, E_CONTACT_FILE_AS));
            if (!name || !*name) name = static_cast<const char*>(e_contact_get_const(c, E_CONTACT_FULL_NAME));
            if (name && *name) out.emplace_back(name);
            g_object_unref(c);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // One client per collection for the store's life (one call).
    PimResult<ECalClient*> connect_cal(const Collection& c, ECalClientSourceType type) {
        if (auto it = cal_clients_.find(c.uid); it != cal_clients_.end()) return it->second.get();
        Ref<ESource> source(e_source_registry_ref_source(registry_.get(), c.uid.c_str()));
        if (!source) return std::unexpected(fmt::format("'{}' is no longer available", c.name));
        // A remote collection still coming online is read from its cache.
        Deadline deadline(kCollectionLimit);
        Error err;
        EClient* client = e_cal_client_connect_sync(source.get(), type, kNoOnlineWait, deadline.get(), err.out());
        if (!client) return std::unexpected(deadline.passed() ? slow(c.name) : err.text());
        e_cal_client_set_default_timezone(E_CAL_CLIENT(client), local_zone());
        return cal_clients_.emplace(c.uid, Ref<ECalClient>(E_CAL_CLIENT(client))).first->second.get();
    }

    PimResult<EBookClient*> connect_book(ESource* source) {
        const std::string uid = text_of(e_source_get_uid(source));
        if (auto it = book_clients_.find(uid); it != book_clients_.end()) return it->second.get();
        Deadline deadline(kCollectionLimit);
        Error err;
        EClient* client = e_book_client_connect_sync(source, kNoOnlineWait, deadline.get(), err.out());
        if (!client) return std::unexpected(deadline.passed() ? slow(text_of(e_source_get_display_name(source))) : err.text());
        return book_clients_.emplace(uid, Ref<EBookClient>(E_BOOK_CLIENT(client))).first->second.get();
    }

    // Contacts (or, with `lists`, contact lists) of every enabled address
    // book matching `sexp`; the caller unrefs them. A book that cannot be
    // opened fails the call.
    PimResult<std::vector<EContact*>> contacts_matching(const char* sexp, bool lists, std::size_t limit) {
        std::vector<EContact*> out;
        GList* sources = e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
        std::string failure;
        for (GList* l = sources; l && failure.empty() && out.size() < limit; l = l->next) {
            auto client = connect_book(E_SOURCE(l->data));
            if (!client) {
                failure = client.error();
                break;
            }
            GSList* contacts = nullptr;
            Error qerr;
            if (!e_book_client_get_contacts_sync(*client, sexp, &contacts, nullptr, qerr.out())) {
                failure = qerr.text();
                break;
            }
            for (GSList* c = contacts; c; c = c->next) {
                auto* contact = E_CONTACT(c->data);
                const bool is_list = GPOINTER_TO_INT(e_contact_get(contact, E_CONTACT_IS_LIST)) != 0;
                if (is_list == lists) out.push_back(E_CONTACT(g_object_ref(contact)));
            }
            g_slist_free_full(contacts, g_object_unref);
        }
        g_list_free_full(sources, g_object_unref);
        if (!failure.empty()) {
            for (EContact* c : out) g_object_unref(c);
            return std::unexpected(failure);
        }
        return out;
    }

    static Contact contact_of(EContact* c) {
        auto field = [c](EContactField f) { return text_of(static_cast<const char*>(e_contact_get_const(c, f))); };
        Contact out;
        out.uid = field(E_CONTACT_UID);
        out.given_name = field(E_CONTACT_GIVEN_NAME);
        out.family_name = field(E_CONTACT_FAMILY_NAME);
        out.full_name = field(E_CONTACT_FULL_NAME);
        out.company = field(E_CONTACT_ORG);
        out.notes = field(E_CONTACT_NOTE);
        out.emails = labelled(c, E_CONTACT_EMAIL);
        out.phones = labelled(c, E_CONTACT_TEL);
        return out;
    }

    Ref<ESourceRegistry> registry_;
    std::map<std::string, Ref<ECalClient>> cal_clients_;
    std::map<std::string, Ref<EBookClient>> book_clients_;
};

}  // namespace

PimResult<std::unique_ptr<PimStore>> open_eds_store() {
    Error err;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, err.out());
    if (!registry) return std::unexpected(err.text());
    return std::unique_ptr<PimStore>(std::make_unique<EdsStore>(registry));
}

PimResult<std::string> itip_reply_text(const std::string& event_ics, const std::string& address) {
    Ref<ICalComponent> parsed(i_cal_component_new_from_string(event_ics.c_str()));
    if (!parsed) return std::unexpected("not an iCalendar event");
    Ref<ICalComponent> event;
    if (i_cal_component_isa(parsed.get()) == I_CAL_VEVENT_COMPONENT) {
        event = std::move(parsed);
    } else {
        event = Ref<ICalComponent>(i_cal_component_get_first_component(parsed.get(), I_CAL_VEVENT_COMPONENT));
        if (!event) return std::unexpected("not an iCalendar event");
        event = Ref<ICalComponent>(i_cal_component_clone(event.get()));
    }
    std::string wanted = lower(address);
    if (wanted.starts_with("mailto:")) wanted.erase(0, 7);
    std::vector<ICalProperty*> others;
    bool found = false;
    for (ICalProperty* p = i_cal_component_get_first_property(event.get(), I_CAL_ATTENDEE_PROPERTY); p;
         p = i_cal_component_get_next_property(event.get(), I_CAL_ATTENDEE_PROPERTY)) {
        if (!found && lower(person_of(p, i_cal_property_get_attendee(p)).email) == wanted) {
            found = true;
            g_object_unref(p);
        } else {
            others.push_back(p);
        }
    }
    if (!found) return std::unexpected("you are not among its attendees");
    for (ICalProperty* p : others) {
        i_cal_component_remove_property(event.get(), p);
        g_object_unref(p);
    }
    Ref<ICalTime> now(i_cal_time_new_current_with_zone(i_cal_timezone_get_utc_timezone()));
    i_cal_component_set_dtstamp(event.get(), now.get());
    char* body = i_cal_component_as_ical_string(event.get());
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Orvo//Calendar//EN\r\nMETHOD:REPLY\r\n" + text_of(body);
    g_free(body);
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += "END:VCALENDAR\r\n";
    return out;
}

}  // namespace orvo::platform::eds
