/*
 * Gives a test its own D-Bus daemon in a temporary home and runs services on it. The constructor
 * starts the daemon and keeps its address; start() then launches a service as a child and polls
 * the bus until the service's name has an owner. Without an address, both the polling and start()
 * return false. The daemon and the services share one list of children, which the destructor
 * stops.
 */
#include "support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fstream>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "support/quiet_child.h"

namespace orvo::test {

namespace {

// Walks the colon-separated entries and skips empty ones: "/a::/b" tries /a, then /b. An unset
// PATH finds nothing.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> python_with_gi() {
    // The import itself is the probe, since the first python3 on PATH may lack the gi module while
    // the system's own interpreter has it.
    for (const char* p : {"python3", "/usr/bin/python3"}) {
        const std::string cmd = std::string(p) + " -c 'from gi.repository import Gio' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return std::string(p);
    }
    return std::nullopt;
}

std::optional<std::string> PrivateBus::missing(std::initializer_list<const char*> programs) {
    if (!on_path("dbus-daemon")) return std::string("needs dbus-daemon");
    for (const char* p : programs) {
        if (!on_path(p)) return std::string("needs ") + p;
    }
    return std::nullopt;
}

// The kind only selects the variable that carries the address; the daemon runs with the session
// configuration either way.
PrivateBus::PrivateBus(Kind kind)
    : variable_(kind == Kind::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
    std::filesystem::create_directories(home_.path() / "data");
    ::chmod(home_.path().c_str(), 0700);
    // The bus's socket goes in the test's own folder, removed with it: the
    // session default (a socket in /tmp) stays behind when the daemon is
    // killed.
    auto daemon = start_reporting_child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:dir=" + home_.path().string(), "--print-address={fd}"});
    if (daemon.pid <= 0) return;
    // Recorded before the address is checked, so a daemon that reported none is still stopped by
    // the destructor.
    children_.push_back(daemon.pid);
    if (daemon.line.empty()) return;
    address_ = daemon.line;
    env_.set(variable_, address_);
}

PrivateBus::~PrivateBus() { stop_quiet_children(children_); }

bool PrivateBus::has_owner(const std::string& name) const {
    if (address_.empty()) return false;
    GError* err = nullptr;
    // Opens a connection by address for each query, as GLib's shared bus connection could belong
    // to another bus. The message bus flag makes GLib send the Hello call that a bus expects
    // first.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn) {
        g_clear_error(&err);
        return false;
    }
    // The call takes over the floating parameters, so only the reply needs an unref. A failed call
    // or one over 5 s gives no reply, which counts as not owned.
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    bool owned = false;
    if (reply) {
        // "b" stores a gboolean, which is an int; a C++ bool here would be overrun.
        gboolean b = FALSE;
        g_variant_get(reply, "(b)", &b);
        owned = b;
        g_variant_unref(reply);
    }
    g_clear_error(&err);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return owned;
}

bool PrivateBus::start(const std::vector<std::string>& argv, const std::string& bus_name, const std::string& input,
                       const std::map<std::string, std::string>& env) {
    if (address_.empty()) return false;
    std::map<std::string, std::string> all = {{variable_, address_},
                                              {"HOME", home_.path().string()},
                                              {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                              {"XDG_RUNTIME_DIR", home_.path().string()}};
    // Applied last, so the caller's values replace the defaults, even the bus address.
    for (const auto& [k, v] : env) all[k] = v;
    const pid_t pid = start_quiet_child(argv, all, input);
    if (pid <= 0) return false;
    children_.push_back(pid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (has_owner(bus_name)) return true;
        // waitpid has reaped the child here, so its pid must leave the list: the kernel may reuse
        // the number, and the destructor would then stop a stranger. It is the last entry, as
        // nothing was added since.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            children_.pop_back();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A service that missed the deadline stays in the list and runs until the destructor stops it.
    return false;
}

bool PrivateBus::start_secret_service() {
    // --unlock reads the password from standard input, and --foreground keeps the daemon in the
    // process that start() watches.
    return start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                 "org.freedesktop.secrets", "test\n");
}

bool PrivateBus::start_data_server(const std::map<std::string, std::string>& env, bool contacts) {
    const std::string libexec = "/usr/libexec/";
    // The registry comes first because the two factories look up their sources through it.
    // --keep-running stops them from quitting when their last client leaves.
    if (!start({libexec + "evolution-source-registry"}, "org.gnome.evolution.dataserver.Sources5", {}, env)) return false;
    if (!start({libexec + "evolution-calendar-factory", "--keep-running"}, "org.gnome.evolution.dataserver.Calendar8", {},
               env))
        return false;
    return !contacts || start({libexec + "evolution-addressbook-factory", "--keep-running"},
                              "org.gnome.evolution.dataserver.AddressBook10", {}, env);
}

bool PrivateBus::has_data_server() { return std::filesystem::exists("/usr/libexec/evolution-calendar-factory"); }

std::map<std::string, std::string> private_home_env(const std::filesystem::path& home) {
    // Keeps a program's files under the given home, its GSettings in memory and its local time
    // independent of the machine.
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", home.string()},
            {"GSETTINGS_BACKEND", "memory"},
            {"TZ", "UTC"}};
}

bool PrivateBus::start_fake(const std::string& mode, const std::vector<std::string>& args,
                            const std::string& bus_name) {
    auto python = python_with_gi();
    if (!python) return false;
    std::vector<std::string> argv = {*python, ORVO_FAKE_DESKTOP_BUS, mode};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, bus_name);
}

std::vector<nlohmann::json> recorded_lines(const std::filesystem::path& record) {
    std::vector<nlohmann::json> out;
    std::ifstream in(record);
    // Each line must be a complete JSON value; an empty or half-written line makes parse throw. A
    // file that cannot be opened gives an empty list.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

// Captures standard output only and drops the exit status, so a command that could not run and one
// that printed nothing look the same.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace orvo::test
