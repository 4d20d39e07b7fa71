#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"
#include "updater/apply_update.h"
#include "updater/plain_replace.h"
#include "updater/update_helper.h"
#include "updater/version_probe.h"

namespace fs = std::filesystem;
using namespace orvo::updater;
using orvo::test::read_file;
using orvo::test::TempDir;

namespace {

void write_program(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    // A file created by a stream has no execute bit, so the mode must be set before the script can
    // be run.
    fs::permissions(p, fs::perms(0755));
}

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    // A failed stat gives 0, which differs from the modes expected below, so a missing file fails
    // the comparison.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Sets or clears the immutable flag of a folder (root only, and only where
// the file system keeps the flag): nothing can be added to, removed from or
// renamed in it, whatever the caller's rights.
bool set_immutable(const fs::path& dir, bool on) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read first and one bit is changed, because the set call replaces all of
        // them; writing the bit alone would clear the others. A false result, from a missing right
        // or an unsupported file system, is what the tests use to skip themselves.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Clears the flag again however the test ends, so the folder can go.
struct ImmutableCleared {
    // Declare this after the temporary folder: destructors run in reverse order, so the flag is
    // cleared before the folder is deleted.
    fs::path dir;
    ~ImmutableCleared() { set_immutable(dir, false); }
};

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Folder iteration has no fixed order; sorting lets the tests compare whole listings, which
    // also catches leftover files.
    std::sort(out.begin(), out.end());
    return out;
}

// A stand-in program: `--version` prints "Orvo <version>", anything else
// notes that it ran and listens on the port written in the file "port"
// beside it (when `listens`) until killed.
std::string fake_orvo(const std::string& version, bool listens = true) {
    // The version branch exits first, so a probe leaves no trace and a line in ran means a real
    // launch. For a program at Apps/Orvo/orvo, d is Apps/Orvo, so ran and port lie in Apps and
    // pids one level above it. The exec keeps the shell's process id for the Python listener, so
    // the id noted from $$ is the one to kill. Without listens the program notes its run and then
    // ends with status 3.
    return "#!/bin/sh\n"
           "if [ \"$1\" = --version ]; then echo 'Orvo " + version + "'; exit 0; fi\n"
           "d=$(dirname -- \"$0\")\n"
           "echo " + version + " >> \"$d/../ran\"\n"
           "echo $$ >> \"$d/../../pids\"\n" +
           (listens ? "exec /usr/bin/python3 -c 'import socket,sys,time\n"
                      "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                      "s.bind((\"127.0.0.1\", int(open(sys.argv[1]).read()))); s.listen(); time.sleep(600)' \"$d/../port\"\n"
                    : "exit 3\n");
}

// The program the helper waits for: a child that the test ends and reaps.
struct Waited {
    // The fork happens while the member is initialized, so both processes enter the constructor
    // body. The child sees 0, sleeps there and leaves by _exit, and so does not go on to run the
    // tests a second time.
    pid_t pid = ::fork();
    Waited() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // The child must be reaped as well as killed: until then it keeps its process id and still
    // looks alive to anyone who checks that id. Setting pid to -1 lets the destructor call this
    // again without signalling an id that may by then belong to another process.
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Waited() { end(); }
};

// Stops the relaunched stand-ins, by the ids they noted.
void kill_listeners(const fs::path& pids_file) {
    // If the file does not exist, the loop reads nothing. The check for ids above 1 matters
    // because kill treats 0 and negative numbers as groups of processes, and 1 is the init
    // process.
    std::ifstream in(pids_file);
    for (long pid; in >> pid;)
        if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace

TEST(PlainReplace, SwapsTheFileAndKeepsTheOldOne) {
    TempDir t;
    write_program(t / "bin/orvo", "old");
    write_program(t / "new", "new program");
    ASSERT_TRUE(replace_executable(t / "new", t / "bin/orvo"));
    EXPECT_EQ(read_file(t / "bin/orvo"), "new program");
    EXPECT_EQ(mode_of(t / "bin/orvo"), 0755u);
    EXPECT_EQ(read_file(t / "bin/orvo.old"), "old");
    EXPECT_EQ(entries(t / "bin"), (std::vector<std::string>{"orvo", "orvo.old"}));

    // With a source that does not exist, the program from the first swap must stay in place, the
    // backup must survive and no temporary file may be left in the folder.
    auto missing = replace_executable(t / "gone", t / "bin/orvo");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("replace binary: IO error: ")) << missing.error().text();
    EXPECT_EQ(read_file(t / "bin/orvo"), "new program");
    EXPECT_EQ(entries(t / "bin"), (std::vector<std::string>{"orvo", "orvo.old"}));
}

TEST(VersionProbe, AcceptsOnlyTheAnnouncedVersion) {
    TempDir t;
    struct Case {
        std::string script;
        std::string error;  // empty: accepted
    };
    // The right text is not enough: a candidate that prints it and then exits with 1 is refused,
    // and death by a signal is reported in the same way. In the last case exec turns the shell
    // itself into the sleeping process, so no child of it is involved.
    const Case cases[] = {
        {"echo 'Orvo 99.0.0'", ""},
        {"echo 'Orvo 99.0.0'; exit 1", "health check: non-zero exit"},
        {"kill -9 $$", "health check: non-zero exit"},
        {"echo 'Orvo 0.12.13'", "health check: expected \"Orvo 99.0.0\", got \"Orvo 0.12.13\""},
        {"exec sleep 30", "health check: no answer within 1s"},
    };
    for (const auto& c : cases) {
        write_program(t / "cand", "#!/bin/sh\n" + c.script + "\n");
        // The version is passed with two leading v's, while the messages expect "Orvo 99.0.0":
        // they are dropped before the comparison. The limit of one second keeps the sleeping case
        // short.
        auto r = probe_version(t / "cand", "vv99.0.0", std::chrono::seconds(1));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.script << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.script;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(VersionProbe, RunsTheCandidateWithABareEnvironment) {
    TempDir t;
    ::setenv("ORVO_BOT_TOKEN", "secret", 1);
    // The script writes the names of its variables, not their values, to a file outside its own
    // output, because its output has to be the version line.
    write_program(t / "cand", "#!/bin/sh\nenv | cut -d= -f1 | sort > '" + (t / "env").string() + "'\necho 'Orvo 1.0.0'\n");
    ASSERT_TRUE(probe_version(t / "cand", "1.0.0"));
    ::unsetenv("ORVO_BOT_TOKEN");
    auto seen = read_file(t / "env");
    EXPECT_EQ(seen.find("ORVO_BOT_TOKEN"), std::string::npos);
    EXPECT_NE(seen.find("PATH"), std::string::npos);
}

TEST(StageBundle, UnpacksOneOrvoFolderAndRefusesEscapes) {
    using orvo::test::TarEntry;
    TempDir t;
    fs::create_directories(t / "Apps");
    orvo::test::write_bytes(t / "good.tar.gz", orvo::test::make_tar_gz({{"Orvo/", "", 0755, TarEntry::Kind::directory},
                                                                         {"Orvo/orvo", "bin", 0755},
                                                                         {"Orvo/share/x.desktop", "d"}}));
    auto staged = stage_bundle(t / "good.tar.gz", t / "Apps");
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(staged->parent_path(), t / "Apps");
    EXPECT_TRUE(staged->filename().string().starts_with(".orvo-update-"));
    EXPECT_EQ(read_file(*staged / "Orvo/orvo"), "bin");
    // The staged folder is removed after each good case, because the refusals further down require
    // Apps to be empty.
    fs::remove_all(*staged);
    // A link that stays inside the bundle is no escape.
    orvo::test::write_bytes(t / "inner.tar.gz",
                            orvo::test::make_tar_gz({{"Orvo/orvo", "bin", 0755},
                                                     {"Orvo/node_modules/.bin/tsc", "", 0777, TarEntry::Kind::symlink,
                                                      "../typescript/bin/tsc"}}));
    // The link lies in Orvo/node_modules/.bin, so its target resolves to
    // Orvo/node_modules/typescript/bin/tsc. That file is not in the archive: what counts is that
    // the target stays inside the bundle, not that it exists.
    auto inner = stage_bundle(t / "inner.tar.gz", t / "Apps");
    ASSERT_TRUE(inner) << inner.error().text();
    // ... and is unpacked as the link it is, not as an empty file.
    EXPECT_TRUE(fs::is_symlink(*inner / "Orvo/node_modules/.bin/tsc"));
    EXPECT_EQ(fs::read_symlink(*inner / "Orvo/node_modules/.bin/tsc"), "../typescript/bin/tsc");
    fs::remove_all(*inner);
    // A hard link to an entry written before is a copy of it.
    orvo::test::write_bytes(t / "hard.tar.gz",
                            orvo::test::make_tar_gz({{"Orvo/orvo", "bin", 0755},
                                                     {"Orvo/orvo-again", "", 0755, TarEntry::Kind::hardlink, "Orvo/orvo"}}));
    auto hard = stage_bundle(t / "hard.tar.gz", t / "Apps");
    ASSERT_TRUE(hard) << hard.error().text();
    // The copy must be a regular file with the content and mode of its source, although its own
    // entry in the archive carries no content.
    EXPECT_FALSE(fs::is_symlink(*hard / "Orvo/orvo-again"));
    EXPECT_EQ(read_file(*hard / "Orvo/orvo-again"), "bin");
    EXPECT_EQ(mode_of(*hard / "Orvo/orvo-again"), 0755u);
    fs::remove_all(*hard);

    // Beside the test's own folder: a name no other test or program uses.
    const std::string beside = t.path().filename().string() + "-escape";
    // The cases cover names that leave the bundle, a second top folder, a bundle without the
    // program, and links that point outside. For the last one, four steps up from Orvo/a/b pass a,
    // Orvo and the staging folder and end in Apps. The hard link to Orvo/later stays inside but is
    // refused because its target has not been written yet. Most cases begin with a valid program,
    // so it is the second entry that causes the refusal.
    const std::vector<std::vector<TarEntry>> bad = {
        {{"Orvo/orvo", "bin", 0755}, {"../" + beside, "x"}},
        {{"Orvo/orvo", "bin", 0755}, {"/tmp/orvo-abs-escape", "x"}},
        {{"Orvo/orvo", "bin", 0755}, {"Other/file", "x"}},
        {{"Orvo/readme", "no program"}},
        {{"Orvo/orvo", "bin", 0755}, {"Orvo/etc", "", 0777, TarEntry::Kind::symlink, "/etc"}},
        {{"Orvo/orvo", "bin", 0755}, {"Orvo/up", "", 0777, TarEntry::Kind::symlink, "../../x"}},
        {{"Orvo/orvo", "bin", 0755}, {"Orvo/hard", "", 0644, TarEntry::Kind::hardlink, "/etc/passwd"}},
        {{"Orvo/orvo", "bin", 0755}, {"Orvo/hard", "", 0644, TarEntry::Kind::hardlink, "../../etc/passwd"}},
        {{"Orvo/orvo", "bin", 0755}, {"Orvo/hard", "", 0644, TarEntry::Kind::hardlink, "Orvo/later"}, {"Orvo/later", "x"}},
        {{"Orvo/orvo", "bin", 0755}, {"Orvo/a/b/up", "", 0777, TarEntry::Kind::symlink, "../../../.."}},
    };
    for (const auto& b : bad) {
        orvo::test::write_bytes(t / "bad.tar.gz", orvo::test::make_tar_gz(b));
        auto r = stage_bundle(t / "bad.tar.gz", t / "Apps");
        EXPECT_FALSE(r) << b.back().name;
        // A refusal must also remove what was already unpacked, since the valid first entry may
        // have been written before the bad one was reached.
        EXPECT_TRUE(fs::is_empty(t / "Apps")) << b.back().name;
    }
    EXPECT_FALSE(fs::exists(t.path().parent_path() / beside));
    EXPECT_FALSE(fs::exists("/tmp/orvo-abs-escape"));
}

TEST(ApplyUpdate, APackageManagerInstallIsOnlyTold) {
    TempDir t;
    write_program(t / "dl", "x");
    // The digest fits the file, so the refusal comes from the install method. Options that are
    // left out keep their defaults; no executable has to be named to get this answer.
    DownloadedUpdate u{t / "dl", "99.0.0", orvo::core::sha256_hex("x")};
    auto r = apply_update(u, {.install_method = "deb"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Orvo was installed by the system package manager; update it with apt");
    EXPECT_TRUE(fs::exists(t / "dl"));
}

TEST(ApplyUpdate, AChangedDownloadIsRefusedBeforeAnythingRuns) {
    TempDir t;
    write_program(t / "bin/orvo", "old");
    write_program(t / "dl", "#!/bin/sh\ntouch '" + (t / "ran").string() + "'\n");
    // The download is a script that would create the file ran. That file's absence shows that the
    // digest is compared before the version probe starts the candidate.
    DownloadedUpdate u{t / "dl", "99.0.0", orvo::core::sha256_hex("something else")};
    auto r = apply_update(u, {.install_method = "direct", .executable = t / "bin/orvo"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("checksum mismatch: ")) << r.error().text();
    EXPECT_FALSE(fs::exists(t / "ran"));
    EXPECT_EQ(read_file(t / "bin/orvo"), "old");
}

TEST(ApplyUpdate, AFailingProbeChangesNothing) {
    TempDir t;
    write_program(t / "bin/orvo", "old");
    const std::string body = "#!/bin/sh\necho 'Orvo 1.0.0'\n";
    write_program(t / "dl", body);
    // This time the digest is right, so the update gets as far as the probe, which answers with
    // the wrong version. No backup may appear beside the program, the restart callback must not be
    // called, and the download stays.
    DownloadedUpdate u{t / "dl", "99.0.0", orvo::core::sha256_hex(body)};
    bool restarted = false;
    auto r = apply_update(u, {.install_method = "direct", .executable = t / "bin/orvo",
                              .before_restart = [&] { restarted = true; }});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "health check: expected \"Orvo 99.0.0\", got \"Orvo 1.0.0\"");
    EXPECT_FALSE(restarted);
    EXPECT_EQ(entries(t / "bin"), std::vector<std::string>{"orvo"});
    EXPECT_TRUE(fs::exists(t / "dl"));
}

// The helper, run by dash against real folders: values with spaces, quotes,
// "$", backquotes and names like the script's own variables stay literal.
class HelperScript : public ::testing::TestWithParam<std::string> {
protected:
    TempDir t;
    // The order of these members matters, because apps and data are built from t. The parameter
    // can be read this early because the framework sets it before it constructs the fixture.
    fs::path apps = t / GetParam();
    fs::path data = t / "data $HOME";
    std::uint16_t port = orvo::test::pick_free_port();

    void SetUp() override {
        fs::create_directories(apps);
        std::ofstream(apps / "port") << port;
    }
    // This runs after a failed ASSERT too, so a relaunched listener does not outlive its test and
    // keep the port.
    void TearDown() override { kill_listeners(apps.parent_path() / "pids"); }

    HelperArgs args(pid_t pid, const fs::path& staging) {
        HelperArgs a;
        a.dest = apps / "Orvo";
        a.staging = staging;
        a.staged = staging / "Orvo";
        a.old = apps / "Orvo.old-1";
        a.marker = data / "UPDATE_FAILED.json";
        a.log = data / "logs/update.log";
        a.pid = pid;
        a.version = "99.0.0";
        a.port = port;
        // Shorter than the 30 seconds the tests wait for the helper, so a relaunch that is not
        // ready in time can still be rolled back before a test gives up.
        a.ready_seconds = 10;
        return a;
    }
    fs::path stage(const std::string& orvo) {
        auto staging = apps / ".orvo-update-x";
        write_program(staging / "Orvo/orvo", orvo);
        return staging;
    }
    std::string log_text() { return fs::exists(data / "logs/update.log") ? read_file(data / "logs/update.log") : ""; }
    // The helper removes its own file as its last act.
    bool done() {
        // The file is looked for in t, the folder given to spawn_update_helper. Before a helper is
        // started there is no such file either and the answer is also true, so ask only after a
        // successful spawn.
        for (auto& e : fs::directory_iterator(t.path()))
            if (e.path().filename().string().starts_with("orvo-update-helper-")) return false;
        return true;
    }
};

TEST_P(HelperScript, SwapsProbesAndRelaunches) {
    write_program(apps / "Orvo/orvo", fake_orvo("0.12.14"));
    Waited program;
    ASSERT_TRUE(spawn_update_helper(args(program.pid, stage(fake_orvo("99.0.0"))), t.path()));
    // Waiting for this log line proves that the helper is running and has reached its wait. Only
    // then does the missing backup folder show that nothing is moved while the program is alive.
    ASSERT_TRUE(orvo::test::eventually([&] { return log_text().find("waiting for pid") != std::string::npos; }));
    EXPECT_TRUE(fs::exists(apps / "Orvo.old-1") == false);
    program.end();
    ASSERT_TRUE(orvo::test::eventually([&] { return done(); }, std::chrono::seconds(30))) << log_text();
    const auto log = log_text();
    const auto pid = std::to_string(program.pid);
    // The part of a log line before the closing bracket is left out of the comparison.
    for (std::string line : {"] waiting for pid ", "] pid ", "] swap OK, relaunching", "] update complete"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(read_file(apps / "Orvo/orvo"), fake_orvo("99.0.0"));
    // One line means one launch: the probe of the new program adds none, and the old program was
    // not started again.
    EXPECT_EQ(read_file(apps / "ran"), "99.0.0\n");
    // The full listing shows that both the staging folder and the backup are gone after a
    // successful update.
    EXPECT_EQ(entries(apps), (std::vector<std::string>{"Orvo", "port", "ran"}));
    EXPECT_FALSE(fs::exists(data / "UPDATE_FAILED.json"));
}

TEST_P(HelperScript, AFailingProbeRestoresTheOldFolder) {
    const auto old = fake_orvo("0.12.14");
    write_program(apps / "Orvo/orvo", old);
    // The explicit length keeps the zero byte and what follows it; without it the string would end
    // after two bytes. The file shows that the old folder comes back whole, not just its program.
    std::ofstream(apps / "Orvo/data.bin") << std::string("\x01\x02\x00\xff", 4);
    Waited program;
    ASSERT_TRUE(spawn_update_helper(args(program.pid, stage(fake_orvo("98.0.0"))), t.path()));
    program.end();
    ASSERT_TRUE(orvo::test::eventually([&] { return done(); }, std::chrono::seconds(30))) << log_text();
    EXPECT_NE(log_text().find("FAILED: version probe — rolling back"), std::string::npos) << log_text();
    EXPECT_EQ(read_file(apps / "Orvo/orvo"), old);
    EXPECT_EQ(read_file(apps / "Orvo/data.bin"), std::string("\x01\x02\x00\xff", 4));
    EXPECT_EQ(read_file(data / "UPDATE_FAILED.json"), kFailureMarkerJson);
    // The relaunched program appends its line: the file can be there and
    // still empty for a moment.
    ASSERT_TRUE(orvo::test::eventually([&] { return read_file(apps / "ran").ends_with('\n'); })) << log_text();
    // The new program failed its probe and was never launched, so the restored one is the only one
    // to have noted a run.
    EXPECT_EQ(read_file(apps / "ran"), "0.12.14\n");
    EXPECT_EQ(entries(apps), (std::vector<std::string>{"Orvo", "port", "ran"}));
}

TEST_P(HelperScript, ARelaunchThatNeverListensIsRolledBack) {
    const auto old = fake_orvo("0.12.14");
    write_program(apps / "Orvo/orvo", old);
    Waited program;
    ASSERT_TRUE(spawn_update_helper(args(program.pid, stage(fake_orvo("99.0.0", false))), t.path()));
    program.end();
    ASSERT_TRUE(orvo::test::eventually([&] { return done(); }, std::chrono::seconds(30))) << log_text();
    EXPECT_NE(log_text().find("FAILED: relaunched program exited — rolling back"), std::string::npos) << log_text();
    EXPECT_EQ(read_file(apps / "Orvo/orvo"), old);
    EXPECT_EQ(read_file(data / "UPDATE_FAILED.json"), kFailureMarkerJson);
}

TEST_P(HelperScript, WithoutAPreviousFolderAFailedBundleIsNeverLaunched) {
    // No Orvo folder is written first, so there is nothing to go back to. The failed bundle must
    // then be removed and not left in place, and the marker is still written.
    Waited program;
    ASSERT_TRUE(spawn_update_helper(args(program.pid, stage(fake_orvo("98.0.0"))), t.path()));
    program.end();
    ASSERT_TRUE(orvo::test::eventually([&] { return done(); }, std::chrono::seconds(30))) << log_text();
    EXPECT_FALSE(fs::exists(apps / "Orvo"));
    EXPECT_FALSE(fs::exists(apps / "ran"));
    EXPECT_EQ(read_file(data / "UPDATE_FAILED.json"), kFailureMarkerJson);
    EXPECT_EQ(entries(apps), std::vector<std::string>{"port"});
}

// The new program's probe fails and the old folder cannot be moved back (the
// install folder turned immutable during the probe): the marker names where
// the previous version is, its text escaped as JSON.
TEST_P(HelperScript, ARestoreThatFailsNamesWhereTheOldVersionIs) {
    // Setting the flag and clearing it at once finds out whether it works here. It must be off
    // again at this point, because the programs below have yet to be written into apps.
    if (!set_immutable(apps, true) || !set_immutable(apps, false))
        GTEST_SKIP() << "this file system or user cannot make a folder immutable";
    ImmutableCleared cleared{apps};
    write_program(apps / "Orvo/orvo", fake_orvo("0.12.14"));
    // The probe runs the program from its installed place, so the parent of its folder is apps. It
    // makes that folder immutable and then prints a wrong version: the probe fails just when the
    // old folder can no longer be renamed back.
    const std::string broken = "#!/bin/sh\nchattr +i \"$(dirname -- \"$0\")/..\" && echo 'Orvo 1.0.0'\n";
    Waited program;
    auto a = args(program.pid, stage(broken));
    ASSERT_TRUE(spawn_update_helper(a, t.path()));
    program.end();
    ASSERT_TRUE(orvo::test::eventually([&] { return done(); }, std::chrono::seconds(30))) << log_text();
    EXPECT_NE(log_text().find("restore failed; the previous version is at " + a.old.string()), std::string::npos)
        << log_text();
    // Parsing without exceptions turns bad JSON into a discarded value, so the check below reports
    // the raw text and the test does not end in a throw. The second folder name contains quotes,
    // which would break the JSON if they were not escaped.
    auto marker = nlohmann::json::parse(read_file(data / "UPDATE_FAILED.json"), nullptr, false);
    ASSERT_TRUE(marker.is_object()) << read_file(data / "UPDATE_FAILED.json");
    EXPECT_EQ(marker.value("error", ""),
              "Update failed and the previous version could not be restored; it is at " + a.old.string());
    // The immutable flag stops changes but not reading, so the old version can still be checked at
    // the place the marker names.
    EXPECT_EQ(read_file(a.old / "orvo"), fake_orvo("0.12.14"));
}

// The second name is a single folder although it is full of shell syntax. Keep slashes out of new
// names: the tests find the file pids in the parent of apps, and a deeper folder would also change
// where done() has to look.
INSTANTIATE_TEST_SUITE_P(Folders, HelperScript,
                         ::testing::Values(std::string("Apps"), std::string("my Apps $PID \"q\" `x` __DEST__ $(id)")));

// An install folder nothing can be written to: the apply fails before
// anything is staged or the program asked to end, and the download stays.
TEST(ApplyUpdate, AnUnwritableInstallFolderStagesNothing) {
    using orvo::test::TarEntry;
    TempDir t;
    const auto apps = t / "Apps";
    write_program(apps / "Orvo/orvo", fake_orvo("0.12.14"));
    std::ofstream(apps / "Orvo/orvo-bundle.json") << "{}";
    // The flag is set after the installed files are written, since nothing could be added to the
    // folder afterwards.
    if (!set_immutable(apps, true)) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
    ImmutableCleared cleared{apps};
    const auto tarball = orvo::test::make_tar_gz({{"Orvo/", "", 0755, TarEntry::Kind::directory},
                                                  {"Orvo/orvo", fake_orvo("99.0.0"), 0755}});
    fs::create_directories(t / "updates");
    orvo::test::write_bytes(t / "updates/orvo-update-1", tarball);
    // The tarball is valid and its digest fits, so neither can be the cause of the failure; the
    // folder is the one thing wrong.
    DownloadedUpdate u{t / "updates/orvo-update-1", "99.0.0", orvo::core::sha256_hex(tarball)};
    bool ended = false;
    auto r = apply_update(u, {.install_method = "app_bundle",
                              .executable = apps / "Orvo/orvo",
                              .data_dir = t / "data",
                              .end_process = [&] { ended = true; }});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "install directory not writable: " + apps.string() +
                                    " — move Orvo to a folder you own or run with permission");
    // The callback would set this flag, so it shows that the program is not asked to end for an
    // update that cannot be installed.
    EXPECT_FALSE(ended);
    EXPECT_EQ(entries(apps), std::vector<std::string>{"Orvo"});
    EXPECT_EQ(read_file(apps / "Orvo/orvo"), fake_orvo("0.12.14"));
}

// The whole bundle strategy: the tarball staged beside the installed
// folder, the helper started, the process asked to end; once the program
// is gone the helper swaps in the new folder and relaunches it.
TEST(ApplyUpdate, ABundleIsStagedBesideTheInstallAndSwappedAfterTheProgramEnds) {
    using orvo::test::TarEntry;
    TempDir t;
    const auto apps = t / "Apps";
    write_program(apps / "Orvo/orvo", fake_orvo("0.12.14"));
    std::ofstream(apps / "Orvo/orvo-bundle.json") << "{}";
    std::ofstream(apps / "port") << orvo::test::pick_free_port();
    const auto tarball = orvo::test::make_tar_gz({{"Orvo/", "", 0755, TarEntry::Kind::directory},
                                                  {"Orvo/orvo", fake_orvo("99.0.0"), 0755},
                                                  {"Orvo/orvo-bundle.json", "{}"}});
    fs::create_directories(t / "updates");
    orvo::test::write_bytes(t / "updates/orvo-update-1", tarball);
    DownloadedUpdate u{t / "updates/orvo-update-1", "99.0.0", orvo::core::sha256_hex(tarball)};
    Waited program;
    bool ended = false;
    auto r = apply_update(u, {.install_method = "app_bundle",
                              .executable = apps / "Orvo/orvo",
                              .data_dir = t / "data",
                              .port = static_cast<std::uint16_t>(std::stoi(read_file(apps / "port"))),
                              .helper_waits_for = program.pid,
                              .end_process = [&] { ended = true; }});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(ended);
    // The download is gone once it has been unpacked; after the failures tested above it is kept.
    EXPECT_FALSE(fs::exists(u.path));
    // Staged beside the install, nothing swapped while the program runs.
    std::vector<std::string> staged;
    for (auto& e : fs::directory_iterator(apps))
        if (e.path().filename().string().starts_with(".orvo-update-")) staged.push_back(e.path().string());
    // Exactly one staging folder may exist, and the installed program must still be the old one,
    // because the child has not been ended yet.
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(read_file(apps / "Orvo/orvo"), fake_orvo("0.12.14"));
    program.end();
    const auto log = t / "data/logs/update.log";
    // The log lies in the data folder and does not exist until the helper writes it, so its
    // presence is checked before each read.
    ASSERT_TRUE(orvo::test::eventually([&] {
        return fs::exists(log) && read_file(log).find("update complete") != std::string::npos;
    }, std::chrono::seconds(30))) << (fs::exists(log) ? read_file(log) : "");
    EXPECT_EQ(read_file(apps / "Orvo/orvo"), fake_orvo("99.0.0"));
    EXPECT_EQ(entries(apps), (std::vector<std::string>{"Orvo", "port", "ran"}));
    // This test does not use the fixture, so it has to stop the relaunched program itself. The ids
    // are in t because that is the parent of Apps.
    kill_listeners(t / "pids");
}
