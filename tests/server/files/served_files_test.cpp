// The file route: what it opens inside the data directory's "files"
// folder, and how it answers over a real server.
#include "server/files/served_files.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "router_test_util.h"
#include "server/files/file_handlers.h"
#include "server/files/produced_file_serving.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/produced_files.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using types::CoreError;

// Checks the file routes at two levels: first the functions that open a file and choose its
// content type, called directly, then the same rules through HTTP requests to a server running in
// this process. The fixture points the data directory at a temporary folder before it registers
// the handlers, and each test plants its files there. Files are reached by path under "files" or
// by an id handed out when a tool's file was registered; the browse and picker routes are tested
// last.
TEST(ServedFiles, OpensOnlyRegularFilesInsideTheFolder) {
    orvo::test::TempDir data;
    data.write("files/work/blobs/abc.html", "<p>x</p>");
    data.write("files/a b.png", "\x89PNG");
    data.write("orvo.db", "secret");
    // The folder's name begins with "files" too, so comparing paths as plain text prefixes would
    // wrongly count it as inside.
    data.write("files-2/x.txt", "sibling");
    const fs::path files = data / "files";
    fs::create_symlink(data / "orvo.db", files / "link.txt");
    fs::create_symlink(files / "a b.png", files / "inside.bin");
    fs::create_symlink(files / "none", files / "dangling.txt");
    // Opening a pipe for reading normally blocks until a writer appears, so a route that opened it
    // plainly would hang on this entry.
    ASSERT_EQ(::mkfifo((files / "pipe.txt").c_str(), 0600), 0);
    // A hard link is another name of a file that may live anywhere: the
    // name inside the folder proves nothing about it.
    fs::create_hard_link(data / "orvo.db", files / "hard.txt");

    auto html = open_served_file(files, "work/blobs/abc.html");
    ASSERT_TRUE(html);
    EXPECT_EQ(read_all(*html).value(), "<p>x</p>");
    EXPECT_EQ(html->content_type(), "text/html; charset=utf-8");
    // A link inside the folder is served with its target's name.
    auto linked = open_served_file(files, "inside.bin");
    ASSERT_TRUE(linked);
    // The link's own extension, .bin, would not give image/png; the type comes from "a b.png", the
    // file it leads to.
    EXPECT_EQ(linked->content_type(), "image/png");
    EXPECT_EQ(linked->size(), 4u);
    // An absolute path is accepted as long as it lies inside the folder.
    auto absolute = open_served_file(files, (files / "a b.png").string());
    ASSERT_TRUE(absolute);
    EXPECT_EQ(read_all(*absolute).value(), "\x89PNG");

    // The ways out of the folder are parent steps, absolute paths, links and a sibling folder.
    // They get the same NotFound as a name that does not exist, so the answer does not tell
    // whether something lies outside. The explicit length 9 keeps the NUL and the "x" in the
    // string; a C call would stop at the NUL and open "a b.png".
    for (const std::string& bad : std::vector<std::string>{"../orvo.db", "work/../../orvo.db", "/etc/hostname", "//etc/hostname", "link.txt", "dangling.txt",
          "none.html", "../files-2/x.txt", std::string("a b.png\0x", 9), (data / "orvo.db").string(), "hard.txt"}) {
        auto r = open_served_file(files, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::NotFound) << bad;
    }
    // These names stay inside the folder but lead to directories or the pipe, which is a different
    // error from a missing file.
    for (const char* special : {"", "work", "work/blobs/", "pipe.txt"}) {
        auto r = open_served_file(files, special);
        ASSERT_FALSE(r) << special;
        EXPECT_EQ(r.error().to_string(), "io error: not a regular file") << special;
    }
    auto no_folder = open_served_file(data / "missing", "x.txt");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), CoreError::Kind::NotFound);
}

TEST(ServedFiles, ContentTypeByExactExtension) {
    // The match is case-sensitive, so .JPG is unknown, and only the last extension counts, so
    // .tar.gz is judged by .gz. A leading dot does not start an extension, and a dot in a folder
    // name does not count. Whatever is unknown falls back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"chart.png", "image/png"},
        {"q1.json", "application/json; charset=utf-8"},
        {"photo.JPG", "application/octet-stream"},
        {"notes.markdown", "text/plain; charset=utf-8"},
        {"main.typ", "text/plain; charset=utf-8"},
        {"a.md", "text/plain; charset=utf-8"},
        {"app.js", "application/javascript; charset=utf-8"},
        {"clip.mov", "video/quicktime"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {".env", "application/octet-stream"},
        {"deck.pptx", "application/octet-stream"},
        {"dir.png/x", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(served_content_type(name), type) << name;
}

// Runs the file handlers on a real server over a temporary data directory that starts without a
// "files" folder.
class FileRoute : public ::testing::Test {
protected:
    FileRoute() {
        // Set before the handlers and the server exist, so neither can pick up the real home of
        // the user running the tests.
        env.set("ORVO_HOME", data.path().string());
        RouterParts parts;
        register_file_handlers({}, nullptr, parts.api);
        server = std::make_unique<RouterServer>(std::move(parts));
    }
    orvo::test::TempDir data;
    orvo::test::EnvGuard env;
    // Declared last and so destroyed first: the server is gone before the environment guard and
    // the folder.
    std::unique_ptr<RouterServer> server;
};

TEST_F(FileRoute, AnswersTheFileAndRefusesEverythingElse) {
    EXPECT_EQ(server->request("GET", "/api/v1/files/chart.png").status, 404);  // no files folder yet
    // The length is given because the data contains NULs, at which a plain literal would end. The
    // 11 bytes are also the content-length expected below.
    std::string png("\x89PNG\r\n\x1a\n\0\0\xff", 11);
    data.write("files/chart.png", png);
    data.write("files/reports/q1.json", "{}");
    data.write("files/photo.JPG", "jpg");
    data.write("settings.json", "{\"secret\":1}");
    fs::create_symlink("/etc/hostname", data / "files/host.txt");
    ASSERT_EQ(::mkfifo((data / "files/pipe").c_str(), 0600), 0);

    auto chart = server->request("GET", "/api/v1/files/chart.png");
    EXPECT_EQ(chart.status, 200);
    EXPECT_EQ(chart.body, png);
    EXPECT_EQ(chart.header("content-type"), "image/png");
    EXPECT_EQ(chart.header("content-length"), "11");
    EXPECT_EQ(server->request("GET", "/api/v1/files/reports/q1.json").header("content-type"),
              "application/json; charset=utf-8");
    EXPECT_EQ(server->request("GET", "/api/v1/files/photo.JPG").header("content-type"), "application/octet-stream");

    // The encoded slash becomes "../settings.json" once decoded, and the double slash leaves
    // "/etc/hostname" after the route's prefix. Each is answered exactly like the file that does
    // not exist.
    for (const char* bad : {"/api/v1/files/..%2Fsettings.json", "/api/v1/files/host.txt",
                            "/api/v1/files//etc/hostname", "/api/v1/files/none"}) {
        auto r = server->request("GET", bad);
        EXPECT_EQ(r.status, 404) << bad;
        EXPECT_EQ(r.body, R"({"error":"not found"})") << bad;
    }
    // A NUL never reaches the handler: the router refuses the path first.
    EXPECT_EQ(server->request("GET", "/api/v1/files/chart.png%00").status, 400);
    // The direct test's "not a regular file" error comes out of the route as a 500 with its text,
    // not as a 404.
    for (const char* special : {"/api/v1/files/reports", "/api/v1/files/pipe"}) {
        auto r = server->request("GET", special);
        EXPECT_EQ(r.status, 500) << special;
        EXPECT_EQ(r.body, R"({"error":"io error: not a regular file"})") << special;
    }
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
    // The first two fields of statm are the total and the resident size, both counted in pages, so
    // the second is multiplied by the page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(FileRoute, ALargeFileStreamsWithItsLengthWithoutBeingHeldInMemory) {
    // 2147483648 bytes, one more than a signed 32-bit integer can hold, so a length kept in such a
    // type would show up here.
    constexpr std::uint64_t kSize = 2ull << 30;
    fs::create_directories(data / "files");
    {
        std::ofstream f(data / "files" / "big.mp4", std::ios::binary);
        // Seeking to the last byte and writing only that gives the file its full size without
        // writing 2 GiB; the gap reads as zeros. The block closes the file before it is requested.
        f.seekp(static_cast<std::streamoff>(kSize - 1));
        f.put('z');
    }
    // The server runs in this process, so its memory is part of this figure.
    const std::size_t before = resident_bytes();
    // A raw socket is used because the request helper returns the whole body as one string, which
    // would put the 2 GiB into the very memory being measured.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Asking for the connection to be closed is what ends the read loop; on a connection kept
    // open, recv would wait after the last byte.
    const std::string ask = "GET /api/v1/files/big.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                            "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(s, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
    std::string head;
    bool in_body = false;
    std::uint64_t body = 0;
    char last = 0;
    std::size_t peak = before;
    std::vector<char> buf(1 << 20);
    for (std::uint64_t reads = 0;; ++reads) {
        ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
        // A closed connection and an error both end the loop; a transfer cut short shows in the
        // byte count below.
        if (n <= 0) break;
        if (!in_body) {
            // The head may arrive in several pieces. The search runs over everything collected, so
            // a blank line split between two reads is still found.
            head.append(buf.data(), static_cast<std::size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            in_body = true;
            // The read that completes the head may already hold the start of the body. With 1000
            // bytes collected and the blank line at 296, the head takes 300 and 700 count as body.
            body = head.size() - (end + 4);
            if (body > 0) last = head.back();
            head.resize(end);
            continue;
        }
        body += static_cast<std::uint64_t>(n);
        last = buf[static_cast<std::size_t>(n) - 1];
        // Memory is sampled once in 256 reads, so at most 256 MiB pass between two samples with
        // this 1 MiB buffer.
        if (reads % 256 == 0) peak = std::max(peak, resident_bytes());
    }
    ::close(s);
    // Header names are case-insensitive, so the head is lowered before searching. The cast matters
    // because tolower is undefined for negative char values.
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(head.find("content-length: 2147483648"), std::string::npos) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_EQ(body, kSize);
    // The single byte written at the end of the file, so the stream really reached the tail.
    EXPECT_EQ(last, 'z');
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine (256 MiB by default),
    // so only a plain build measures what the route holds.
    EXPECT_LT(peak - before, 32u << 20);
#endif
}

TEST_F(FileRoute, FramedOnlyByTheServersOwnPagesAndPagesRunSandboxed) {
    data.write("files/page.html", "<script>1</script>");
    data.write("files/chart.png", "png");
    const std::string frame = "frame-ancestors 'self' http://localhost:27895 http://127.0.0.1:27895";
    // The missing file is included because the framing rule has to be on error answers too.
    for (const char* name : {"page.html", "chart.png", "missing"}) {
        auto csp = server->request("GET", std::string("/api/v1/files/") + name).header("content-security-policy");
        EXPECT_TRUE(csp.ends_with(frame)) << name << ": " << csp;
        EXPECT_EQ(csp.find('*'), std::string::npos) << csp;
    }
    auto page = server->request("GET", "/api/v1/files/page.html").header("content-security-policy");
    EXPECT_NE(page.find("sandbox allow-scripts allow-popups;"), std::string::npos) << page;
    // Scripts may run, but without allow-same-origin the browser gives the page an origin of its
    // own, so it cannot act as one of the server's pages.
    EXPECT_EQ(page.find("allow-same-origin"), std::string::npos) << page;
    EXPECT_NE(page.find("script-src 'unsafe-inline' blob: https:"), std::string::npos) << page;
    // An image gets the framing rule but no sandbox.
    auto image = server->request("GET", "/api/v1/files/chart.png").header("content-security-policy");
    EXPECT_EQ(image.find("sandbox"), std::string::npos) << image;
    // A path outside the file routes gets the strict policy, which forbids framing altogether.
    EXPECT_EQ(server->request("GET", "/api/v1/chats").header("content-security-policy"),
              "default-src 'none'; frame-ancestors 'none'");
}

// The file a tool wrote, registered as the tool does it: the place and the inode as written.
std::string register_written(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The device and inode numbers identify the file itself, not just its name. The list is shared
    // by the whole process, so the route can look up the id returned here.
    return tools::os::ProducedFiles::process().add({path, path.filename().string(), st.st_dev, st.st_ino});
}

TEST_F(FileRoute, AProducedFileIsServedByItsIdOnlyWhileItIsTheFileWritten) {
    struct Case {
        const char* name;
        const char* type;
        const char* disposition;
    };
    // PDFs are shown in place, the office documents downloaded. The plain filename is an ASCII
    // fallback in which quotes and each non-ASCII byte become "_": the two bytes of one accented
    // letter give two, hence "r__sum__". The filename* form keeps the real name as percent-encoded
    // UTF-8.
    const Case cases[] = {
        {"report.pdf", "application/pdf", "inline; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
        {"notes.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "attachment; filename=\"notes.docx\"; filename*=UTF-8''notes.docx"},
        {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         "attachment; filename=\"sheet.xlsx\"; filename*=UTF-8''sheet.xlsx"},
        // A page is never shown as one of the program's own: it is downloaded.
        {"page.html", "text/html; charset=utf-8", "attachment; filename=\"page.html\"; filename*=UTF-8''page.html"},
        {"Q1 \"final\" r\xC3\xA9sum\xC3\xA9.pdf", "application/pdf",
         "inline; filename=\"Q1 _final_ r__sum__.pdf\"; filename*=UTF-8''Q1%20%22final%22%20r%C3%A9sum%C3%A9.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files lie in work/, outside "files", so the id is what makes them reachable.
        const auto path = data.write(std::string("work/") + c.name, std::string("bytes of ") + c.name);
        auto r = server->request("GET", "/api/v1/produced-files/" + register_written(path));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, std::string("bytes of ") + c.name);
        EXPECT_EQ(r.header("content-type"), c.type);
        EXPECT_EQ(r.header("content-disposition"), c.disposition);
        // Keeps the browser from guessing another type than the one declared.
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    }

    // Not served: an id never given out, a path in its place, and a file
    // that is no longer the one written (rewritten, or a link put there).
    const auto secret = data.write("settings.json", "{\"secret\":1}");
    // Rewritten as the file tools do it: a new file renamed over the old one.
    const auto rewritten = data.write("work/old.pdf", "old");
    const std::string rewritten_id = register_written(rewritten);
    data.write("work/new.pdf", "new");
    // new.pdf was created while old.pdf still existed, so the two have different inodes. The
    // rename puts the new inode under the old name, and the registered one no longer matches.
    fs::rename(data / "work/new.pdf", rewritten);
    const auto swapped = data.write("work/swapped.pdf", "mine");
    const std::string swapped_id = register_written(swapped);
    fs::remove(swapped);
    // The registered path now leads to the settings file; following the link would serve that
    // under the id given for swapped.pdf.
    fs::create_symlink(secret, swapped);
    const auto gone = data.write("work/gone.pdf", "x");
    const std::string gone_id = register_written(gone);
    fs::remove(gone);
    // The ids of changed files get the same answer as one never handed out, so a caller cannot
    // tell these cases apart.
    for (const std::string& id : {std::string("0123456789abcdef0123456789abcdef"), std::string("..%2Fsettings.json"),
                                  std::string("%2Fetc%2Fhostname"), rewritten_id, swapped_id, gone_id}) {
        auto r = server->request("GET", "/api/v1/produced-files/" + id);
        EXPECT_EQ(r.status, 404) << id << ": " << r.body;
        EXPECT_EQ(r.body, R"({"error":"not found"})") << id;
    }
}

class BrowseRoute : public FileRoute {
protected:
    // Takes the body as raw text, so tests can also send JSON of the wrong shape.
    RawResponse browse(const std::string& body) const {
        return server->request("POST", "/api/v1/files/browse", "Content-Type: application/json\r\n", body);
    }
};

TEST_F(BrowseRoute, FoldersFirstThenNamesCaseFolded) {
    const fs::path t = data / "t";
    for (const char* name : {"b", "A", "c", ".hidden"}) data.write(std::string("t/") + name, "12");
    fs::create_directories(t / "Z");
    fs::create_symlink(t / "Z", t / "L");
    auto r = browse(nlohmann::json{{"path", t.string()}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto answer = nlohmann::json::parse(r.body);
    EXPECT_EQ(answer["path"], t.string());
    std::vector<std::string> names;
    for (const auto& e : answer["entries"]) names.push_back(e["name"]);
    // Z is the only real folder and comes first. The rest are compared without case, so "A" comes
    // before "b" and "L" after "c". The link L leads to a folder but is listed among the files.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", ".hidden", "A", "b", "c", "L"}));
    EXPECT_EQ(answer["entries"][0]["isDir"], true);
    EXPECT_EQ(answer["entries"][5]["isDir"], false);
    // The whole object is compared, so an extra field in an entry would fail here. The size is
    // that of the two bytes "12".
    EXPECT_EQ(answer["entries"][1], (nlohmann::json{{"isDir", false}, {"name", ".hidden"},
                                                   {"path", (t / ".hidden").string()}, {"size", 2}}));
    // Through the link, with the link's path and a trailing "/" kept.
    auto via = nlohmann::json::parse(browse(nlohmann::json{{"path", (t / "L").string() + "/"}}.dump()).body);
    EXPECT_EQ(via["path"], (t / "L").string() + "/");
    EXPECT_TRUE(via["entries"].empty());

    auto file = browse(nlohmann::json{{"path", (t / "b").string()}}.dump());
    // An existing path of the wrong kind is the caller's mistake and gets a 400, unlike the paths
    // that lead nowhere below.
    EXPECT_EQ(file.status, 400);
    EXPECT_EQ(file.body, R"({"error":"validation error: path is not a directory"})");
    for (const char* missing : {R"({"path":""})", R"({"path":"~nobody-here/x"})"}) {
        auto r2 = browse(missing);
        EXPECT_EQ(r2.status, 404) << missing;
        EXPECT_EQ(r2.body, R"({"error":"not found"})") << missing;
    }
}

TEST_F(BrowseRoute, TheHomeByDefault) {
    data.write("home/f.txt", "x");
    // HOME is changed after the fixture has built its server, so the route has to look it up later
    // than that.
    env.set("HOME", (data / "home").string());
    // A path that is absent, null or not a string means the home folder, as does a body that is
    // not an object; "~" names it openly.
    for (const char* body : {"{}", R"({"path":null})", R"({"path":3})", "[]", R"({"path":"~"})"}) {
        auto r = nlohmann::json::parse(browse(body).body);
        EXPECT_EQ(r["path"], (data / "home").string()) << body;
        ASSERT_EQ(r["entries"].size(), 1u) << body;
    }
    auto slash = nlohmann::json::parse(browse(R"({"path":"~/"})").body);
    EXPECT_EQ(slash["path"], (data / "home").string() + "/");
    // The slash is kept in the answer's own path but not doubled in the paths of the entries.
    EXPECT_EQ(slash["entries"][0]["path"], (data / "home" / "f.txt").string());
}

TEST_F(FileRoute, PickersWithoutADesktopSession) {
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    // Without a bus address, D-Bus clients may still look for a socket in the runtime folder. It
    // is pointed at the temporary data folder, which holds none, so a desktop session on the test
    // machine cannot open a real dialog.
    env.set("XDG_RUNTIME_DIR", data.path().string());
    for (const char* route : {"/api/v1/files/pick", "/api/v1/files/pick-folder"}) {
        auto r = server->request("POST", route);
        EXPECT_EQ(r.status, 503) << route;  // a state of the machine, not a fault
        EXPECT_EQ(r.body, R"({"error":"native dialog unavailable: no desktop session"})") << route;
    }
}

}  // namespace
}  // namespace orvo::server::test
