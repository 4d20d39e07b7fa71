#pragma once
// A D-Bus bus of the test's own (dbus-daemon), with service
// programs started on it: the Secret Service (gnome-keyring-daemon over a
// private home), fakes of desktop peers. The bus's address goes into
// DBUS_SESSION_BUS_ADDRESS while the object lives; every child is stopped
// when it goes.
//
//   if (auto why = test::PrivateBus::missing({"gnome-keyring-daemon"})) GTEST_SKIP() << *why;
//   test::PrivateBus bus;
//   ASSERT_TRUE(bus.start_secret_service());
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::test {

class PrivateBus {
public:
    // Why the bus cannot be had: dbus-daemon or one of `programs` is not on
    // PATH; none when all are there.
    static std::optional<std::string> missing(std::initializer_list<const char*> programs = {});

    enum class Kind { Session, System };
    // A system bus stands in for the machine's: its address goes into
    // DBUS_SYSTEM_BUS_ADDRESS.
    explicit PrivateBus(Kind kind = Kind::Session);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // The private home of the services (HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR).
    const std::filesystem::path& home() const { return home_.path(); }

    // Starts `argv` with the bus and the private home in its environment
    // (plus `env`), `input` on its standard input, and waits until
    // `bus_name` has an owner; false when it had none within 20 s.
    bool start(const std::vector<std::string>& argv, const std::string& bus_name, const std::string& input = {},
               const std::map<std::string, std::string>& env = {});
    // gnome-keyring-daemon's secrets component, its login keyring unlocked.
    bool start_secret_service();
    // Evolution Data Server's source registry and calendar factory (and the
    // address-book factory with `contacts`) with `env`, the factories kept
    // running between calls instead of leaving when idle.
    bool start_data_server(const std::map<std::string, std::string>& env, bool contacts = true);
    // Whether the data server's programs are installed.
    static bool has_data_server();
    // tests/support/fake_desktop_bus.py in `mode` with `args`.
    bool start_fake(const std::string& mode, const std::vector<std::string>& args, const std::string& bus_name);

    // Whether `name` has an owner on the bus now.
    bool has_owner(const std::string& name) const;

private:
    TempDir home_;
    EnvGuard env_;
    std::string address_;
    std::string variable_;
    std::vector<pid_t> children_;
};

// A private home's environment: HOME, the XDG folders under `home`,
// GSettings in memory and the time zone UTC.
std::map<std::string, std::string> private_home_env(const std::filesystem::path& home);

// The standard output of a shell command (a client of the bus's services,
// such as secret-tool), empty when it cannot be run.
std::string command_output(const std::string& command);

// The JSON lines a desktop fake has written to its record file, in order.
std::vector<nlohmann::json> recorded_lines(const std::filesystem::path& record);

// The Python that runs the desktop fakes (one with the gi bindings), or none.
std::optional<std::string> python_with_gi();

}  // namespace orvo::test
