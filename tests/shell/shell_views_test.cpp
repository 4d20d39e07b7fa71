// The window shell's web views on a real display (the test script starts
// Xvfb, openbox and a session bus): the bridge and its access table, the
// orvoapp:// scheme with an app window, and external links. The shell runs
// in its own process (shell_view_host) against a fake local server that
// serves the test pages and records what they report.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/identity.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kInterfacePage = R"html(<!doctype html><html><head><meta charset="utf-8"></head><body>
<a id="ext" href="https://example.org/outside" target="_blank"
   style="position:fixed;left:0;top:0;width:300px;height:100px;display:block;background:#c33">out</a>
<a id="other" href="https://example.org/other" target="_blank"
   style="position:fixed;left:0;top:200px;width:300px;height:100px;display:block;background:#33c">other</a>
<script>
(async () => {
  const r = {};
  const ipc = window.__ORVO_IPC__;
  r.bridge = typeof ipc;
  const err = async (f) => { try { await f(); return 'resolved'; } catch (e) { return String((e && e.message) || e); } };
  r.state = await ipc.invoke('get_window_state', {label: 'never'});
  r.hide = await err(() => ipc.invoke('plugin:window|hide', {}));
  r.missing = await err(() => ipc.invoke('save_artifact', {saveName: 'x.png'}));
  r.saved = [];
  for (let i = 0; i < 2; i++) r.saved.push(await ipc.invoke('save_artifact', {relPath: 'chart.png', saveName: 'chart.png'}));
  r.outside = await err(() => ipc.invoke('save_artifact', {relPath: '../settings.json', saveName: 'x'}));
  r.forged = await err(() => window.webkit.messageHandlers.orvoIpc.postMessage({token: 'guess', cmd: 'get_window_state', args: {label: 'main'}}));
  r.shellOpen = await err(() => ipc.invoke('plugin:shell|open', {path: 'file:///etc/passwd'}));
  r.badWindow = await err(() => ipc.invoke('plugin:webview|create_webview_window', {options: {label: 'app-fixture', url: 'http://localhost:1/'}}));
  const app = await fetch('orvoapp://fixture/'); r.appStatus = app.status; r.appText = await app.text();
  const api = await fetch('orvoapp://fixture/items?x=1', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{"a":1}'});
  r.apiStatus = api.status; r.apiText = await api.text();
  r.badStatus = (await fetch('orvoapp://fixture/a..b.js')).status;
  r.missingApp = await (await fetch('orvoapp://nobody/')).text();
  await ipc.invoke('plugin:webview|create_webview_window', {options: {label: 'app-fixture', url: 'orvoapp://fixture/', title: 'Fixture'}});
  r.windows = await ipc.invoke('plugin:window|get_all_windows');
  r.granted = await ipc.invoke('plugin:notification|is_permission_granted');
  r.permission = await ipc.invoke('plugin:notification|request_permission');
  r.notify = await err(() => ipc.invoke('plugin:notification|notify', {title: 'Report ready', body: 'From the page'}));
  r.noTitle = await err(() => ipc.invoke('plugin:notification|notify', {body: 'x'}));
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
  // The test clicks the links now (a real click: pages cannot open windows
  // by themselves) and then asks where the page is.
  window.addEventListener('focus', () => {});
  document.addEventListener('keydown', () =>
    fetch('/where?href=' + encodeURIComponent(location.href)).then(() => { location.href = '/files/page.html'; }));
})().catch((e) => fetch('/report', {method: 'POST', body: JSON.stringify({fatal: String(e)})}));
</script></body></html>)html";

std::string app_page(std::uint16_t port) {
    return R"html(<html><head><title>Fixture</title></head><body>fixture app<script>
(async () => {
  const id = document.querySelector('meta[name="orvo-app-id"]').content;
  let acl = 'resolved';
  try { await window.__ORVO_IPC__.invoke('save_artifact', {relPath: 'chart.png', saveName: 'c.png'}); }
  catch (e) { acl = String(e.message || e); }
  await fetch('http://localhost:)html" +
           std::to_string(port) + R"html(/apps/fixture/api/hello?id=' + id + '&acl=' + encodeURIComponent(acl));
})();
</script></body></html>)html";
}

class ShellViews : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run through run_shell_tests.sh)";
        fs::create_directories(dir.path() / "home/files");
        fs::create_directories(dir.path() / "downloads");
        dir.write("home/files/chart.png", "PNG");
        dir.write("home/settings.json", "{}");
        dir.write("home/user/agents/fixture/ui/index.html", app_page(server.port()));
        dir.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (dir.path() / "downloads").string() + "\"\n");
        // The desktop's handler of https: addresses, recording each one.
        auto recorder =
            dir.write("recorder.sh", "#!/bin/sh\necho \"$1\" >> " + (dir.path() / "opened.txt").string() + "\n");
        fs::permissions(recorder, fs::perms::owner_all);
        dir.write("data/applications/fake-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + recorder.string() +
                      " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
        dir.write("data/applications/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
                  "x-scheme-handler/http=fake-browser.desktop\n");
        server.set_handler([](const RecordedRequest& r) {
            if (r.target == "/") return ScriptedResponse::text(200, kInterfacePage, "text/html");
            // A file the server keeps: same origin, but no bridge.
            if (r.target == "/files/page.html") {
                return ScriptedResponse::text(
                    200, "<script>fetch('/files-report?ipc=' + typeof window.__ORVO_IPC__)</script>", "text/html");
            }
            if (r.target.starts_with("/api/v1/apps/fixture/api/")) {
                return ScriptedResponse::text(200, R"({"ok":true})", "application/json");
            }
            return ScriptedResponse::text(r.target == "/report" ? 200 : 404, "");
        });
        start_host(server.port());
    }
    // The host runs in a process group of its own with WebKit's helper
    // processes: all of them end before the temporary folder goes, or a
    // helper still writing its storage would make the folder again.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            for (int i = 0; i < 500 && ::kill(-pid_, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
        }
    }
    void start_host(std::uint16_t port, const std::vector<std::string>& extra = {},
                    const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            bool ours = false;
            for (std::string_view name : {"ORVO_HOME=", "ORVO_DATA_DIR=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME="}) {
                ours = ours || v.starts_with(name);
            }
            if (!ours) env.emplace_back(v);
        }
        env.push_back("ORVO_HOME=" + (dir.path() / "home").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir.path() / "config").string());
        env.push_back("XDG_DATA_HOME=" + (dir.path() / "data").string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string host = ORVO_SHELL_VIEW_HOST, port_text = std::to_string(port), module = ORVO_SHELL_MODULE;
        std::vector<std::string> args = {host, port_text, module};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int spawned = ::posix_spawn(&pid_, host.c_str(), nullptr, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(spawned, 0);
    }
    std::optional<RecordedRequest> wait_for(const std::string& prefix, std::chrono::seconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (std::size_t n = 1; std::chrono::steady_clock::now() < until; ++n) {
            for (const auto& r : server.requests()) {
                if (r.target.starts_with(prefix)) return r;
            }
            server.wait_for_requests(server.requests().size() + 1, 1s);
        }
        return std::nullopt;
    }
    // Real clicks in the main window (xdotool steps, $w the window), then a
    // key press, on which the page reports where it is: still the interface.
    void click_and_expect_the_page_stays(const std::string& steps) {
        const std::string command =
            "w=$(xdotool search --onlyvisible --name '^Orvo$' | head -1) && xdotool windowactivate --sync $w " + steps +
            " sleep 0.2 key x";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto where = wait_for("/where");
        ASSERT_TRUE(where);
        EXPECT_EQ(where->target, "/where?href=http%3A%2F%2Flocalhost%3A" + std::to_string(server.port()) + "%2F");
    }
    std::vector<std::string> opened() const {
        std::ifstream in(dir.path() / "opened.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir dir;
    FakeHttpServer server;
    pid_t pid_ = -1;
};

TEST_F(ShellViews, BridgeSchemeAppWindowAndLinks) {
    auto report = wait_for("/report");
    ASSERT_TRUE(report) << "the interface page never reported";
    auto r = nlohmann::json::parse(report->body);
    ASSERT_FALSE(r.contains("fatal")) << r.dump();
    EXPECT_EQ(r["bridge"], "object");
    EXPECT_TRUE(r["state"].is_null());
    EXPECT_EQ(r["hide"], "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(r["missing"],
              "invalid args `relPath` for command `save_artifact`: command save_artifact missing required key relPath");
    const auto downloads = (dir.path() / "downloads").string();
    EXPECT_EQ(r["saved"], nlohmann::json({downloads + "/chart.png", downloads + "/chart (1).png"}));
    EXPECT_EQ(r["outside"], "file not found: ../settings.json");
    EXPECT_EQ(r["forged"], "Command get_window_state not allowed by ACL");
    EXPECT_EQ(r["shellOpen"], "Command plugin:shell|open not allowed by ACL");
    EXPECT_NE(r["badWindow"], "resolved");
    EXPECT_EQ(r["appStatus"], 200);
    EXPECT_NE(r["appText"].get<std::string>().find("<head><meta name=\"orvo-app-id\" content=\"fixture\">"),
              std::string::npos);
    EXPECT_EQ(r["apiStatus"], 200);
    EXPECT_EQ(r["apiText"], R"({"ok":true})");
    EXPECT_EQ(r["badStatus"], 400);
    EXPECT_EQ(r["missingApp"], "App not found: nobody");
    EXPECT_EQ(r["windows"], nlohmann::json({"app-fixture", "main"}));
    EXPECT_EQ(r["granted"], true);
    EXPECT_EQ(r["permission"], "granted");
    EXPECT_EQ(r["notify"], "resolved");
    EXPECT_NE(r["noTitle"], "resolved");
    // The fake notification daemon of the test script recorded the one shown.
    if (const char* record = std::getenv("ORVO_TEST_NOTIFICATIONS")) {
        std::ifstream in(record);
        std::vector<nlohmann::json> shown;
        for (std::string line; std::getline(in, line);) shown.push_back(nlohmann::json::parse(line));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["app"], "Orvo");
        EXPECT_EQ(shown[0]["summary"], "Report ready");
        EXPECT_EQ(shown[0]["body"], "From the page");
        EXPECT_EQ(shown[0]["icon"], "dev.orvoai.orvo");
    }

    // The proxied POST reached the app's API with its body.
    auto items = wait_for("/api/v1/apps/fixture/api/items?x=1", 5s);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->method, "POST");
    EXPECT_EQ(items->body, R"({"a":1})");

    // The app window ran its page: the preamble named the app, sent its call
    // to the local server through the scheme, and the bridge refused it.
    auto hello = wait_for("/api/v1/apps/fixture/api/hello");
    ASSERT_TRUE(hello) << "the app window never called its API";
    EXPECT_EQ(hello->target,
              "/api/v1/apps/fixture/api/hello?id=fixture&acl=Command%20save_artifact%20not%20allowed%20by%20ACL");

    // A real click on each link, the first one twice within 2 s: each
    // address reaches the desktop's handler once, and the page stays.
    click_and_expect_the_page_stays(
        "mousemove --window $w 50 50 click 1 sleep 0.2 click 1 mousemove --window $w 50 250 click 1");
    auto files = wait_for("/files-report");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->target, "/files-report?ipc=undefined");

    orvo::test::eventually([&] { return opened().size() >= 2; }, 30s, 100ms);
    auto urls = opened();
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://example.org/other", "https://example.org/outside"}));
}

// The main window's interface page does not load (nothing listens on the
// local server's port): the shell shows its packaged copy instead, whose
// policy runs the table's scripts (a file, the page's own inline script)
// and no other inline script, with the bridge of the interface. The page
// reports by going to the fake server (a navigation, which the main
// window's policy lets stay on localhost).
class PackagedInterface : public ShellViews {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run through run_shell_tests.sh)";
        std::uint16_t closed = 0;
        {
            FakeHttpServer gone;
            closed = gone.port();
        }
        dir.write("web/_app/immutable/entry/start.js", "window.fileRan = true;\n");
        dir.write("web/index.html",
                  "<!doctype html><html><head><meta charset=\"utf-8\">"
                  "<script src=\"/_app/immutable/entry/start.js\"></script><script>\n"
                  "var r = {own: true, file: window.fileRan === true, bridge: typeof window.__ORVO_IPC__,\n"
                  "         origin: location.origin};\n"
                  "var s = document.createElement('script'); s.textContent = 'window.injected = true;';\n"
                  "document.head.appendChild(s); r.injected = window.injected === true;\n"
                  "location.href = 'http://localhost:" +
                      std::to_string(server.port()) +
                      "/packaged-report?r=' + encodeURIComponent(JSON.stringify(r));\n"
                      "</script></head><body>packaged</body></html>");
        server.set_handler([](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
        start_host(closed, {(dir.path() / "web").string()});
    }
};

TEST_F(PackagedInterface, ShownWhenTheServersPageDoesNotLoad) {
    auto report = wait_for("/packaged-report?r=");
    ASSERT_TRUE(report) << "the packaged interface never reported";
    std::string query = report->target.substr(std::string("/packaged-report?r=").size());
    std::string text;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '%' && i + 2 < query.size()) {
            text += static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += query[i];
        }
    }
    const auto r = nlohmann::json::parse(text);
    EXPECT_EQ(r["origin"], "orvo://interface");
    EXPECT_EQ(r["own"], true);
    EXPECT_EQ(r["file"], true);
    EXPECT_EQ(r["injected"], false) << "an inline script outside the table ran";
    EXPECT_EQ(r["bridge"], "object");
}

// The local server that comes up late: a loopback socket bound at once (so
// its port is ours) but refusing connections until start(); then each
// request gets one answer and the connection closes. /health answers as our
// server does; "/" is a page.
class LateServer {
public:
    LateServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("no loopback socket");
        }
        port_ = ntohs(a.sin_port);
    }
    ~LateServer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    void start() {
        ASSERT_EQ(::listen(fd_, 16), 0);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::string request;
                char buf[4096];
                ssize_t n;
                while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
                    request.append(buf, static_cast<std::size_t>(n));
                const auto first = request.substr(0, request.find("\r\n"));
                const auto target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
                {
                    std::lock_guard lock(mu_);
                    targets_.push_back(target);
                }
                std::string body = target == "/health"
                                       ? R"({"status":"ok","version":")" + std::string(app::kVersion) + "\"}"
                                       : "<!doctype html><html><body>the server's interface</body></html>";
                const std::string type = target == "/health" ? "application/json" : "text/html";
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                           "\r\nContent-Length: " + std::to_string(body.size()) +
                                           "\r\nConnection: close\r\n\r\n" + body;
                EXPECT_EQ(::write(c, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                ::close(c);
            }
        });
    }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mu_);
        return targets_;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
};

// The local server is not there when the window opens, so the packaged copy
// shows; its page asks for /health over and over, the shell asks the server
// each time (one probe at a time, off the main loop) and, once the server
// answers, the main window goes to the server's own interface. The packaged
// page first reports to the fake server and comes back, so that the server
// starts only while the packaged copy is shown.
class PackagedInterfaceBack : public ShellViews {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run through run_shell_tests.sh)";
        dir.write("web/index.html",
                  "<!doctype html><html><head><meta charset=\"utf-8\"><script>location.href = 'http://localhost:" +
                      std::to_string(server.port()) + "/shown';</script></head><body>packaged</body></html>");
        dir.write(
            "web/waiting.html",
            "<!doctype html><html><head><meta charset=\"utf-8\"><script>"
            "setInterval(() => fetch('/health').catch(() => {}), 100);</script></head><body>waiting</body></html>");
        server.set_handler([](const RecordedRequest&) {
            return ScriptedResponse::text(200, "<script>location.href = 'orvo://interface/waiting.html';</script>",
                                          "text/html");
        });
        start_host(late.port(), {(dir.path() / "web").string()});
    }
    LateServer late;
};

TEST_F(PackagedInterfaceBack, GoesToTheServersInterfaceOnceItAnswers) {
    ASSERT_TRUE(wait_for("/shown")) << "the packaged interface never showed";
    late.start();
    ASSERT_TRUE(eventually(
        [&] {
            auto t = late.targets();
            return std::find(t.begin(), t.end(), "/") != t.end();
        },
        60s, 50ms))
        << "the main window never went back to the server's interface";
    auto targets = late.targets();
    EXPECT_EQ(targets.front(), "/health") << "the shell asked the server before it went back";
}

// The link a tool card gives to a file a tool call wrote, clicked in the main
// window: a PDF (a new-window link) opens with the desktop's application for
// PDFs on the file's own path, a document (a download link) is shown in the
// file manager (here none runs, so its folder opens), and a link to an id the
// program never gave out opens nothing. The page stays where it is.
class ProducedFileLinks : public ShellViews {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run through run_shell_tests.sh)";
        const auto pdf = dir.write("made/report.pdf", "%PDF-1.4");
        const auto docx = dir.write("made/notes.docx", "PK");
        auto recorder =
            dir.write("viewer.sh", "#!/bin/sh\necho \"$1\" >> " + (dir.path() / "opened.txt").string() + "\n");
        fs::permissions(recorder, fs::perms::owner_all);
        dir.write("data/applications/fake-viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=" + recorder.string() +
                      " %u\nMimeType=application/pdf;inode/directory;x-scheme-handler/http;\n");
        dir.write("data/applications/mimeapps.list",
                  "[Default Applications]\napplication/pdf=fake-viewer.desktop\n"
                  "inode/directory=fake-viewer.desktop\nx-scheme-handler/http=fake-viewer.desktop\n");
        const auto ids = dir.path() / "ids.txt";
        server.set_handler([ids](const RecordedRequest& r) {
            if (r.target != "/") return ScriptedResponse::text(r.target.starts_with("/where") ? 200 : 404, "");
            std::ifstream in(ids);
            std::string pdf_id, docx_id;
            std::getline(in, pdf_id);
            std::getline(in, docx_id);
            const std::string style = "position:fixed;left:0;width:300px;height:100px;display:block;background:#c33;";
            const std::string page =
                "<!doctype html><html><body>"
                "<a href=\"/api/v1/produced-files/" +
                pdf_id + "\" target=\"_blank\" rel=\"noopener\" style=\"" + style +
                "top:0\">pdf</a><a href=\"/api/v1/produced-files/" + docx_id + "\" download=\"notes.docx\" style=\"" +
                style + "top:200px\">docx</a><a href=\"/api/v1/produced-files/" + std::string(32, '0') +
                "\" target=\"_blank\" style=\"" + style +
                "top:400px\">gone</a><script>document.addEventListener('keydown', () => "
                "fetch('/where?href=' + encodeURIComponent(location.href)));</script></body></html>";
            return ScriptedResponse::text(200, page, "text/html");
        });
        start_host(server.port(), {},
                   {"ORVO_TEST_PRODUCED_FILES=" + pdf.string() + ":" + docx.string(),
                    "ORVO_TEST_PRODUCED_IDS=" + ids.string()});
    }
};

TEST_F(ProducedFileLinks, OpenTheFileOrShowItWithTheDesktop) {
    ASSERT_TRUE(wait_for("/", 60s)) << "the main window never loaded the page";
    // A real click on each link.
    click_and_expect_the_page_stays(
        "mousemove --window $w 50 450 click 1 mousemove --window $w 50 50 click 1 mousemove --window $w 50 250 click "
        "1");
    EXPECT_TRUE(eventually([&] { return opened().size() >= 2; }, 30s, 50ms));
    auto urls = opened();
    std::sort(urls.begin(), urls.end());
    // The desktop hands a local file to its application by its path.
    const std::string made = (dir.path() / "made").string();
    EXPECT_EQ(urls, (std::vector<std::string>{made, made + "/report.pdf"}));
}

}  // namespace
}  // namespace orvo::test
