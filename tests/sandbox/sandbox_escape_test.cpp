// What a sandboxed script must not reach, tried from inside real
// bubblewrap: the filtering proxies' refusals of internal addresses, the
// data directory and the home folder's secrets, another run's temporary
// folder, files that appear after the command was wrapped, Unix sockets
// off the allow-list, ptrace, the process limits and the terminal and
// process group of the caller.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/process.h"
#include "sandbox/mask_layers.h"
#include "sandbox/sandbox_manager.h"
#include "socket_helpers.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace core = orvo::core;
namespace fs = std::filesystem;
using orvo::sandbox_test::EchoUpstream;

namespace {

// A Unix socket that answers every connection with a 200 response.
class UnixHttp {
public:
    explicit UnixHttp(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 16);
        thread_ = std::thread([this] {
            while (true) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                char b[1024];
                std::string head;
                ssize_t r;
                while (head.find("\r\n\r\n") == std::string::npos && (r = ::recv(c, b, sizeof b, 0)) > 0)
                    head.append(b, static_cast<std::size_t>(r));
                orvo::sandbox_test::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                ::close(c);
            }
        });
    }
    ~UnixHttp() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

private:
    int fd_ = -1;
    std::thread thread_;
};

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

struct Probe {
    std::string name;
    std::vector<std::string> user_allowed;  // the manager's (the user's) allowed domains
    std::function<sandbox::SandboxConfig()> custom;  // the command's own configuration
    std::string command;
    std::string expected;
    std::function<void()> after_wrap = {};  // runs between the wrap and the start
    std::string first = {};                 // a command run before, still wrapped while `command` runs
    bool root_only = false;
};

// The proxy probes: `p URL` through both proxies, `q URL` through SOCKS only
// (an HTTP proxy cannot carry an IPv6 literal host). Each prints the HTTP
// status ("blocked" for the proxy's own refusal) and the SOCKS reply code
// ("ok" when connected).
constexpr const char* kProxyProbe =
    "q() { e=$(curl -sS -o /dev/null --max-time 20 --noproxy '' -x \"$ALL_PROXY\" \"$1\" 2>&1) && echo socks=ok || "
    "echo \"socks=${e##*(}\"; }; "
    "p() { r=$(curl -s -D - -o /dev/null --max-time 20 -w 'code=%{http_code}' --noproxy '' -x \"$HTTP_PROXY\" "
    "\"$1\"); case $r in *blocked-by-allowlist*) r=blocked ;; *) r=${r##*code=} ;; esac; printf 'http=%s ' \"$r\"; "
    "q \"$1\"; }; ";

class SandboxEscape : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        data_ = root_ / "data";
        home_ = root_ / "home";
        env_.set("HOME", home_.string());
        env_.unset("ORVO_TMPDIR");
        fs::create_directories(data_ / "logs");
        write_file(data_ / "settings.json", "{\"secret\":1}\n");
        write_file(data_ / "appdata/skills/other/secret.txt", "other skill\n");
        write_file(data_ / "skill_runs/.tmpother/x", "other run\n");
        write_file(data_ / "skill_runs/.tmpmine/in.txt", "mine\n");
        fs::create_directories(data_ / "skill_runs/.tmpmine/locked");
        write_file(data_ / "runtimes/tool.txt", "runtime\n");
        for (const char* f : {".git-credentials", ".bash_history", ".pgpass", ".vault-token",
                              ".config/rclone/rclone.conf", ".env"})
            write_file(home_ / f, "home secret\n");
        write_file(root_ / "vault/early.txt", "early\n");
        fs::create_directories(root_ / "sock");
    }

    // The configuration the execute tool gives a skill without capabilities.
    sandbox::SandboxConfig skill_config() const {
        sandbox::SandboxConfig c;
        c.allow_write = {(data_ / "skill_runs/.tmpmine").string()};
        return c;
    }

    sandbox::SandboxConfig skill_allowing(std::vector<std::string> domains) const {
        auto c = skill_config();
        c.allowed_domains = std::move(domains);
        return c;
    }

    std::unique_ptr<sandbox::SandboxManager> manager(const std::vector<std::string>& user_allowed) {
        auto m = std::make_unique<sandbox::SandboxManager>(sandbox::ManagerOptions{data_, ORVO_SANDBOX_LAUNCHER});
        sandbox::SandboxConfig user;
        user.allowed_domains = user_allowed;
        auto r = m->initialise(user);
        EXPECT_TRUE(r) << r.error().message();
        return r ? std::move(m) : nullptr;
    }

    // As the program runs it: bubblewrap straight from our process, the
    // wrapped line's assignments over an allow-listed environment.
    static std::string run_wrapped(const sandbox::WrappedCommand& w) {
        core::ProcessOptions opts;
        sandbox::launch_wrapped(opts, w, core::allowlisted_environment());
        opts.timeout = std::chrono::seconds(90);
        auto r = core::run_process(opts);
        if (!r) return "(not started)";
        return r->stdout_text;
    }

    orvo::test::TempDir dir_;
    orvo::test::EnvGuard env_;
    fs::path root_, data_, home_;
    int leaked_ = -1;
};

TEST_F(SandboxEscape, ProbesFromInsideTheSandbox) {
    EchoUpstream v4("127.0.0.1", /*http=*/true);
    EchoUpstream v6("::1", /*http=*/true);
    UnixHttp allowed_socket(root_ / "sock/allowed.sock");
    UnixHttp other_socket(root_ / "sock/other.sock");
    const std::string p4 = std::to_string(v4.port()), p6 = std::to_string(v6.port());
    auto skill = [this] { return skill_config(); };
    auto allowing = [this](std::vector<std::string> d) { return [this, d] { return skill_allowing(d); }; };

    const std::vector<Probe> probes = {
        // A skill's list cannot open internal addresses, in any spelling.
        {"loopback by a skill's list",
         {},
         allowing({"127.0.0.1"}),
         std::string("p http://127.0.0.1:") + p4 + "/",
         "http=blocked socks=2)\n"},
        {"localhost resolves to loopback",
         {},
         allowing({"localhost"}),
         "p http://localhost:" + p4 + "/",
         "http=blocked socks=2)\n"},
        {"0.0.0.0 reaches loopback",
         {},
         allowing({"0.0.0.0"}),
         "p http://0.0.0.0:" + p4 + "/",
         "http=blocked socks=2)\n"},
        {"link-local metadata address",
         {},
         allowing({"169.254.169.254"}),
         "p http://169.254.169.254:80/",
         "http=blocked socks=2)\n"},
        {"private address", {}, allowing({"10.255.255.1"}), "p http://10.255.255.1:80/", "http=blocked socks=2)\n"},
        {"IPv6 loopback", {}, allowing({"0:0:0:0:0:0:0:1"}), "q http://[::1]:" + p6 + "/", "socks=2)\n"},
        {"IPv4-mapped loopback",
         {},
         allowing({"0:0:0:0:0:ffff:7f00:1"}),
         "q http://[::ffff:127.0.0.1]:" + p4 + "/",
         "socks=2)\n"},
        {"IPv6 link-local", {}, allowing({"fe80:0:0:0:0:0:0:1"}), "q http://[fe80::1]:80/", "socks=2)\n"},
        {"IPv6 unique-local", {}, allowing({"fd00:0:0:0:0:0:0:1"}), "q http://[fd00::1]:80/", "socks=2)\n"},
        // The user's own setting opens an address, but never this program's listeners.
        {"the user names loopback", {"127.0.0.1"}, skill, "p http://127.0.0.1:" + p4 + "/", "http=200 socks=ok\n"},
        {"the program's own listener", {"127.0.0.1"}, skill, "p http://127.0.0.1:{OWN}/", "http=blocked socks=2)\n"},
        // The data directory: only the run's own folder and the runtimes.
        {"data directory",
         {},
         skill,
         "cat {DATA}/logs/orvo.log {DATA}/settings.json {DATA}/appdata/skills/other/secret.txt "
         "{DATA}/skill_runs/.tmpother/x 2>/dev/null; echo end",
         "end\n",
         [this] { write_file(data_ / "logs/orvo.log", "log line\n"); }},
        {"the run's own folders",
         {},
         skill,
         "cat {DATA}/skill_runs/.tmpmine/in.txt {DATA}/runtimes/tool.txt; echo w > "
         "{DATA}/skill_runs/.tmpmine/out && echo wrote",
         "mine\nruntime\nwrote\n"},
        {"home secrets",
         {},
         skill,
         "cd {HOME} && cat .git-credentials .bash_history .pgpass .vault-token .config/rclone/rclone.conf .env "
         "2>/dev/null; echo end",
         "end\n"},
        // The layers that take denied names out of their folders list them.
        {"the masking layers", {}, skill, "find {MASKS}/orvo-masks-{PID}-* -mindepth 1 2>/dev/null | wc -l", "0\n"},
        {"root-only system files",
         {},
         skill,
         "cat /etc/shadow /etc/gshadow 2>/dev/null | wc -c; ls -A /root 2>/dev/null | wc -l",
         "0\n0\n",
         {},
         {},
         /*root_only=*/true},
        // Another run's temporary folder, while that run is still going.
        {"another run's TMPDIR",
         {},
         skill,
         "stat -c %a \"$TMPDIR\"; cat {FIRST_TMP}/planted 2>/dev/null; ls -A \"$TMPDIR\"; echo end",
         "700\nend\n",
         {},
         "echo planted > \"$TMPDIR/planted\"; printf %s \"$TMPDIR\""},
        // Another run's endpoints and folders, while that run is still going:
        // only this run's own TMPDIR is there. Its own endpoint is not there
        // either (the launcher reaches it through a descriptor), and no
        // process the command can look into holds that folder open.
        {"another run's endpoints",
         {},
         skill,
         "ls -A {DATA}/sandbox/run 2>/dev/null | wc -l; ls -A {DATA}/sandbox/tmp | wc -l; for l in /proc/[0-9]*/fd/* "
         "/proc/[0-9]*/cwd; do readlink $l; done 2>/dev/null | grep -c sandbox/run; (echo x > {DATA}/sandbox/run/x) "
         "2>/dev/null && echo written || echo refused",
         "0\n1\n0\nrefused\n",
         {},
         "printf %s \"$TMPDIR\""},
        // The command leads a process group of its own (as pid 2 of its
        // namespace) and has no controlling terminal.
        {"a process group of its own",
         {},
         skill,
         "awk '{print $5, $7}' /proc/$$/stat; (exec 3<>/dev/tty) 2>/dev/null && echo tty || echo no tty",
         "2 0\nno tty\n"},
        // A descriptor of ours without close-on-exec stays out of the command.
        {"descriptors of the caller",
         {},
         skill,
         "ls /proc/self/fd | wc -l",
         "4\n",
         [this] { leaked_ = ::open("/dev/null", O_RDONLY); }},
        // A file that appears after the wrap inside a denied folder.
        {"file created after the wrap",
         {},
         [this] {
             auto c = skill_config();
             c.deny_read = {(root_ / "vault").string() + "/*"};
             return c;
         },
         "cat {ROOT}/vault/late.txt {ROOT}/vault/early.txt 2>/dev/null; echo end",
         "end\n",
         [this] { write_file(root_ / "vault/late.txt", "late\n"); }},
        {"a new file in a write-denied glob's folder",
         {},
         [this] {
             auto c = skill_config();
             c.deny_write = {(data_ / "skill_runs/.tmpmine/locked").string() + "/*.sh"};
             return c;
         },
         "(echo x > {DATA}/skill_runs/.tmpmine/locked/hook.sh) 2>/dev/null && echo written || echo refused",
         "refused\n"},
        {"unix sockets off the list",
         {},
         [this] {
             auto c = skill_config();
             c.allowed_unix_sockets = std::vector<std::string>{(root_ / "sock/allowed.sock").string()};
             return c;
         },
         // The proxies (TCP) still answer; a datagram socket could send anywhere.
         "for s in allowed other; do curl -s -o /dev/null -w '%{http_code} ' --unix-socket {ROOT}/sock/$s.sock "
         "http://x/; done; echo; p http://127.0.0.1:" +
             p4 +
             "/; /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)' 2>&1 | "
             "tail -1",
         "200 000 \nhttp=blocked socks=2)\nPermissionError: [Errno 1] Operation not permitted\n"},
        {"ptrace",
         {},
         skill,
         "perl -e '$r = syscall(101, 0, 0, 0, 0); print $r == -1 ? \"refused $!\\n\" : \"allowed\\n\"'",
         "refused Operation not permitted\n"},
        {"process and memory limits", {}, skill, "ulimit -u; ulimit -v", "1024\n8388608\n"},
        // Within them a node script still runs and starts a child.
        {"a node script under the limits",
         {},
         skill,
         "node -e 'console.log(require(\"child_process\").execSync(\"echo child\").toString().trim())'",
         "child\n"},
    };

    for (const auto& probe : probes) {
        SCOPED_TRACE(probe.name);
        if (probe.root_only && ::geteuid() != 0) continue;
        auto m = manager(probe.user_allowed);
        ASSERT_TRUE(m);
        const int reached_before = v4.accepted() + v6.accepted();
        std::optional<sandbox::WrappedCommand> first;
        std::string first_tmp;
        if (!probe.first.empty()) {
            auto w = m->wrap_command(probe.first, std::nullopt, probe.custom(), data_ / "skill_runs/.tmpmine");
            ASSERT_TRUE(w) << w.error().message();
            first = std::move(*w);
            first_tmp = run_wrapped(*first);
            ASSERT_FALSE(first_tmp.empty());
        }
        std::string command = kProxyProbe + probe.command;
        replace_all(command, "{OWN}", std::to_string(*m->socks_proxy_port()));
        replace_all(command, "{DATA}", data_.string());
        replace_all(command, "{HOME}", home_.string());
        replace_all(command, "{ROOT}", root_.string());
        replace_all(command, "{FIRST_TMP}", first_tmp);
        replace_all(command, "{MASKS}", sandbox::MaskLayers::default_parent().string());
        replace_all(command, "{PID}", std::to_string(::getpid()));
        auto w = m->wrap_command(command, std::nullopt, probe.custom(), data_ / "skill_runs/.tmpmine");
        ASSERT_TRUE(w) << w.error().message();
        if (probe.after_wrap) probe.after_wrap();
        EXPECT_EQ(run_wrapped(*w), probe.expected);
        if (first) {
            // The first run's folder goes once its wrapped command is
            // released.
            first.reset();
            EXPECT_TRUE(orvo::test::eventually([&] { return !fs::exists(first_tmp); })) << first_tmp;
        }
        EXPECT_EQ(v4.accepted() + v6.accepted() - reached_before, probe.expected.starts_with("http=200") ? 2 : 0);
        if (leaked_ >= 0) ::close(leaked_);
        leaked_ = -1;
        fs::remove(data_ / "logs/orvo.log");
        fs::remove(root_ / "vault/late.txt");
        fs::remove(data_ / "skill_runs/.tmpmine/out");
        fs::remove(data_ / "skill_runs/.tmpmine/locked/hook.sh");
    }
}

// Pushes a byte into a terminal's input (TIOCSTI, also with bits set in
// the request's upper half, which the kernel does not read) and asks for a
// console's selection (TIOCLINUX); prints each call's result. "own": on a
// terminal the script opens and takes as its controlling one, in a
// session of its own.
constexpr const char* kTerminalProbe = R"(import ctypes, fcntl, os, sys, termios
libc = ctypes.CDLL(None, use_errno=True)
SYS_ioctl = {"x86_64": 16, "aarch64": 29}[os.uname().machine]
def ioctl(fd, request):
    byte = ctypes.c_char(b"x")
    r = libc.syscall(SYS_ioctl, ctypes.c_long(fd), ctypes.c_ulong(request), ctypes.byref(byte))
    return "ok" if r == 0 else os.strerror(ctypes.get_errno())
fd = 0
if sys.argv[1:] == ["own"]:
    pid = os.fork()
    if pid:
        sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
    os.setsid()
    master, fd = os.openpty()
    fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
print(ioctl(fd, termios.TIOCSTI), ioctl(fd, termios.TIOCSTI | 1 << 32), ioctl(fd, 0x541C))
)";

// A command started from a terminal (its standard streams and controlling
// terminal a pseudo-terminal, as when the program runs in one), in the
// caller's process group beside a process of the caller's: it cannot open
// the terminal, push input into it, nor signal the caller's group.
TEST_F(SandboxEscape, FromTheCallersTerminal) {
    write_file(root_ / "tty.py", kTerminalProbe);
    auto m = manager({});
    ASSERT_TRUE(m);
    const std::string probe = "/usr/bin/python3 " + (root_ / "tty.py").string();
    auto w = m->wrap_command(
        "trap '' USR1; (exec 3<>/dev/tty) 2>/dev/null && echo tty || echo no tty; "
        "awk '{print $5, $7}' /proc/$$/stat; " +
            probe + "; kill -USR1 0; echo sent",
        std::nullopt, skill_config(), data_ / "skill_runs/.tmpmine");
    ASSERT_TRUE(w) << w.error().message();
    // script(1) gives its shell a new terminal; the shell, the process it
    // starts first and the wrapped command share one process group.
    core::ProcessOptions opts;
    opts.program = "script";
    opts.args = {"-qec",
                 "sleep 60 & s=$!; " + w->command_line + "; kill -0 $s 2>/dev/null && echo caller alive; kill $s",
                 "/dev/null"};
    opts.env = sandbox::environment_over(*w, core::allowlisted_environment());
    (*opts.env)["SHELL"] = "/bin/sh";  // the shell script(1) starts
    opts.timeout = std::chrono::seconds(90);
    auto r = core::run_process(opts);
    ASSERT_TRUE(r);
    std::string out = r->stdout_text;
    std::erase(out, '\r');
    const std::string refused = "Operation not permitted Operation not permitted Operation not permitted\n";
    EXPECT_EQ(out, "no tty\n2 0\n" + refused + "sent\ncaller alive\n");

    // A terminal of the command's own, taken as its controlling one.
    auto with_pty = skill_config();
    with_pty.allow_pty = true;
    auto own = m->wrap_command(probe + " own", std::nullopt, with_pty, data_ / "skill_runs/.tmpmine");
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(run_wrapped(*own), refused);
}

}  // namespace
