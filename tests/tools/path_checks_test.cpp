// The file tools' path checks on a small tree with a fake HOME and data
// directory: sensitive paths, protected paths, the agent scope, each also
// reached through links.
#include "tools/os/path_checks.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PathChecks : public ::testing::Test {
protected:
    void SetUp() override {
        home = (tmp.path() / "home").string();
        data = (tmp.path() / "orvo").string();
        fs::create_directories(home + "/.ssh");
        fs::create_directories(home + "/.aws");
        fs::create_directories(data + "/data");
        fs::create_directories(tmp.path() / "work");
        env.set("HOME", home);
        env.set("ORVO_HOME", data);
        old_cwd = fs::current_path();
    }
    void TearDown() override { fs::current_path(old_cwd); }

    std::string t(const std::string& rel) const { return (tmp.path() / rel).string(); }

    test::TempDir tmp;
    test::EnvGuard env;
    std::string home, data;
    fs::path old_cwd;
};

TEST_F(PathChecks, ExpandsOnlyLeadingTilde) {
    EXPECT_EQ(expand_path_text("~"), home);
    EXPECT_EQ(expand_path_text("~/a/b"), home + "/a/b");
    EXPECT_EQ(expand_path_text("~user/file"), "~user/file");
    EXPECT_EQ(expand_path_text("a/~/b"), "a/~/b");
}

TEST_F(PathChecks, LexicalAbsoluteForm) {
    EXPECT_EQ(lexical_absolute("/a//b/./c/"), "/a/b/c");
    EXPECT_EQ(lexical_absolute("/a/../../b"), "/b");
    EXPECT_EQ(lexical_absolute("/a/../b", true), "/a/../b");
    EXPECT_EQ(lexical_absolute(""), std::nullopt);
    fs::current_path(tmp.path());
    EXPECT_EQ(lexical_absolute("x/y"), fs::current_path().string() + "/x/y");
}

TEST_F(PathChecks, SensitivePathTable) {
    struct Case {
        std::string path;
        bool blocked;
    };
    const Case cases[] = {
        {"~/.ssh", true},
        {"~/.ssh/", true},
        {"~/.ssh/id_ed25519", true},
        {"~/.sshx", false},
        {"~/.ssh-backup", false},
        {"~/.config/gcloud/credentials.db", true},
        {"~/.config/other", false},
        {"~/.docker", false},
        {"~/.docker/config.json", true},
        // Docker's contexts and machines hold TLS keys.
        {"~/.docker/contexts/meta/x/meta.json", true},
        {"~/.docker/machine/certs/key.pem", true},
        // The one list of secret stores the sandbox hides as well.
        {"~/.git-credentials", true},
        {"~/.pgpass", true},
        {"~/.vault-token", true},
        {"~/.env", true},
        {"~/.netrc", true},
        {"~/.config/rclone/rclone.conf", true},
        {"~/.bash_history", true},
        {"~/.config/Code/User/settings.json", true},
        {"~/.config/Code - OSS/User/settings.json", true},
        {"~/.config/VSCodium/User/settings.json", true},
        {"~/.config/Cursor/User/settings.json", true},
        {"~/.config/Code/User/keybindings.json", false},
        {"~/project/.env", false},
        {"~/x/../.ssh/new_key", true},
        {"~/.bashrc", true},
        {"/etc/passwd", true},
        {"/etc/shadow", true},
        {"/etc/hosts", false},
        {"~/notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = check_sensitive_path(c.path, "read");
        EXPECT_EQ(r.has_value(), c.blocked);
        if (c.blocked) {
            EXPECT_EQ(*r, "blocked: read access to " + c.path + " is restricted (sensitive path)");
        }
    }
    EXPECT_EQ(check_sensitive_path("", "write"), "invalid path: cannot make an empty path absolute");
    fs::current_path(home);
    EXPECT_TRUE(check_sensitive_path(".ssh/config", "edit"));
}

TEST_F(PathChecks, SensitivePathThroughLinks) {
    // A link to a credential file, and a link to the key folder under which
    // a new file would be made.
    tmp.write("home/.aws/credentials", "secret");
    fs::create_symlink(home + "/.aws/credentials", t("work/creds"));
    fs::create_symlink(home + "/.ssh", t("work/keys"));
    EXPECT_TRUE(check_sensitive_path(t("work/creds"), "read"));
    EXPECT_TRUE(check_sensitive_path(t("work/keys/authorized_keys"), "write"));
    EXPECT_FALSE(check_sensitive_path(t("work/other.txt"), "write"));
}

// A hard link is the file itself under another name: it is judged by the
// file's identity, whatever folder the name is in.
TEST_F(PathChecks, HardLinksToSecretFilesAreSecret) {
    tmp.write("home/.git-credentials", "https://u:token@example.com\n");
    tmp.write("home/.ssh/id_ed25519", "KEY");
    tmp.write("work/plain.txt", "plain");
    ASSERT_EQ(::link(t("home/.git-credentials").c_str(), t("work/notes.txt").c_str()), 0);
    ASSERT_EQ(::link(t("home/.ssh/id_ed25519").c_str(), t("work/key.txt").c_str()), 0);
    ASSERT_EQ(::link(t("work/plain.txt").c_str(), t("work/plain-too.txt").c_str()), 0);
    EXPECT_EQ(check_sensitive_path(t("work/notes.txt"), "read"),
              "blocked: read access to " + t("work/notes.txt") + " is restricted (sensitive path)");
    EXPECT_TRUE(check_sensitive_path(t("work/key.txt"), "read"));
    EXPECT_TRUE(opened_place_refusal(t("work/notes.txt"), "read", "notes.txt"));
    // A link through a symbolic link to the hard link.
    fs::create_symlink(t("work/notes.txt"), t("work/via-link"));
    EXPECT_TRUE(check_sensitive_path(t("work/via-link"), "read"));
    // Two names of a file that is no secret.
    EXPECT_FALSE(check_sensitive_path(t("work/plain.txt"), "read"));
    EXPECT_FALSE(check_sensitive_path(t("work/plain-too.txt"), "read"));
    // A link made after those answers is found at once.
    tmp.write("home/.pgpass", "db:5432:*:u:pw\n");
    ASSERT_EQ(::link(t("home/.pgpass").c_str(), t("work/later.txt").c_str()), 0);
    EXPECT_TRUE(check_sensitive_path(t("work/later.txt"), "read"));
    // A secret file renamed into place beside an old second name of it.
    tmp.write("work/token.txt", "tok");
    ASSERT_EQ(::link(t("work/token.txt").c_str(), t("work/token-too.txt").c_str()), 0);
    EXPECT_FALSE(check_sensitive_path(t("work/token-too.txt"), "read"));
    fs::rename(t("work/token.txt"), t("home/.vault-token"));
    EXPECT_TRUE(check_sensitive_path(t("work/token-too.txt"), "read"));
}

TEST_F(PathChecks, HomeNamedThroughALink) {
    // HOME names a link; an opened file shows the real path.
    fs::create_symlink(home, t("home-link"));
    env.set("HOME", t("home-link"));
    EXPECT_TRUE(check_sensitive_path(home + "/.ssh/id_ed25519", "read"));
    EXPECT_TRUE(check_sensitive_path(t("home-link/.ssh/id_ed25519"), "read"));
    EXPECT_EQ(opened_place_refusal(home + "/.profile", "write", "~/.profile"),
              "Error: blocked: write access to ~/.profile is restricted (sensitive path)");
    EXPECT_FALSE(opened_place_refusal(home + "/notes.txt", "write", "~/notes.txt"));
    // Writes of protected places get the safeguard's text; reads of them pass.
    EXPECT_TRUE(opened_place_refusal(data + "/data/orvo.db", "edit", "db")->starts_with("BLOCKED: cannot edit \"db\""));
    EXPECT_FALSE(opened_place_refusal(data + "/data/orvo.db", "read", "db"));
}

TEST_F(PathChecks, ProtectedPathTable) {
    struct Case {
        std::string action, path;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"write", "/etc/hosts", "system configuration"},
        {"edit", "/etc", "system configuration"},
        {"write", "/etcetera/x", std::nullopt},
        {"write", "/usr/local/bin/tool", std::nullopt},
        {"write", "/", "this is the root filesystem"},
        {"read", "/etc/hosts", std::nullopt},
        {"write", "/tmp/../etc/hosts", "system configuration"},
        {"write", "~/.ssh/config", "SSH keys and configuration"},
        {"write", "~/.aws/credentials", "AWS credentials"},
        {"write", data + "/data", "Orvo database directory — deleting this would destroy all agent data"},
        {"edit", data + "/data/orvo.db", "Orvo database directory — deleting this would destroy all agent data"},
        {"write", data + "/other", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.path);
        auto r = check_path_safeguard(json{{"action", c.action}, {"path", c.path}});
        ASSERT_EQ(r.has_value(), c.reason.has_value());
        if (c.reason) {
            EXPECT_EQ(*r, "BLOCKED: cannot " + c.action + " \"" + c.path + "\" — " + *c.reason +
                              ". This is a hard safety limit that cannot be overridden. If you need to modify system "
                              "files, do it manually in a terminal");
        }
    }
}

TEST_F(PathChecks, ProtectedPathGivenAsDirOrRelativeOrThroughLink) {
    // `dir` stands in for an empty path, so it is judged too.
    EXPECT_TRUE(check_path_safeguard(json{{"action", "write"}, {"dir", "/etc/cron.d/x"}}));
    EXPECT_TRUE(check_path_safeguard(json{{"action", "write"}, {"path", ""}, {"dir", "/etc/x"}}));
    fs::current_path("/etc");
    EXPECT_TRUE(check_path_safeguard(json{{"action", "write"}, {"path", "hosts"}}));
    fs::current_path(old_cwd);
    // A link to the key folder: an existing file and a new one under it.
    tmp.write("home/.ssh/config", "Host x");
    fs::create_symlink(home + "/.ssh", t("work/keys"));
    auto existing = check_path_safeguard(json{{"action", "write"}, {"path", t("work/keys/config")}});
    ASSERT_TRUE(existing);
    EXPECT_NE(existing->find("\"" + t("work/keys/config") + "\""), std::string::npos);
    EXPECT_TRUE(check_path_safeguard(json{{"action", "write"}, {"path", t("work/keys/new/authorized_keys")}}));
    // Without any home only the system rows apply.
    env.set("HOME", "");
    env.unset("USERPROFILE");
    EXPECT_TRUE(check_path_safeguard(json{{"action", "write"}, {"path", "/etc/x"}}));
}

TEST_F(PathChecks, QuotedForm) {
    EXPECT_EQ(quoted_form("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted_form(std::string("t\tr\rn\nz\0", 8)), "\"t\\tr\\rn\\nz\\0\"");
    EXPECT_EQ(quoted_form("\x01"), "\"\\u{1}\"");
    EXPECT_EQ(quoted_form("é ü"), "\"é ü\"");
    EXPECT_EQ(quoted_form("a\u200Bb"), "\"a\\u{200b}b\"");
}

TEST_F(PathChecks, ScopeTable) {
    const std::vector<std::string> allowed = {t("proj"), t("work")};
    fs::create_directories(t("proj"));
    struct Case {
        json input;
        bool blocked;
    };
    fs::current_path(t("work"));
    const Case cases[] = {
        {{{"resource", "file"}, {"action", "write"}, {"path", t("proj/src/x.txt")}}, false},
        {{{"resource", "file"}, {"action", "write"}, {"path", t("proj")}}, false},
        {{{"resource", "file"}, {"action", "write"}, {"path", t("project2/x")}}, true},
        {{{"resource", "file"}, {"action", "read"}, {"path", "/etc/hosts"}}, false},
        {{{"action", "write"}, {"path", t("proj/../other/x")}}, true},
        {{{"action", "write"}, {"path", "relative.txt"}}, false},
        {{{"action", "write"}, {"dir", "/opt/x"}}, true},
        {{{"action", "exec"}, {"command", "ls"}, {"cwd", "/var/tmp"}}, true},
        {{{"action", "exec"}, {"command", "ls"}}, false},
        // Any shell call that names a working directory is judged.
        {{{"resource", "shell"}, {"action", "run"}, {"command", "ls"}, {"cwd", "/var/tmp"}}, true},
        {{{"action", "shell"}, {"command", "ls"}, {"cwd", "/var/tmp"}}, true},
        {{{"resource", "calendar"}, {"action", "write"}, {"path", "/opt/x"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(check_path_scope("os", c.input, allowed).has_value(), c.blocked);
    }
    EXPECT_FALSE(check_path_scope("os", json{{"action", "write"}, {"path", "/opt/x"}}, {}));
    EXPECT_EQ(*check_path_scope("file", json{{"action", "write"}, {"path", "/opt/x"}}, allowed),
              "BLOCKED: cannot write \"/opt/x\" — this agent is restricted to: " + t("proj") + ", " + t("work") +
                  ". Ask the owner to update the allowed directories in the Configure tab.");
    EXPECT_EQ(*check_path_scope("shell", json{{"action", "exec"}, {"command", "ls"}, {"cwd", "/var/tmp"}}, allowed),
              "BLOCKED: cannot execute shell command in \"/var/tmp\" — this agent is restricted to: " + t("proj") +
                  ", " + t("work"));
    EXPECT_FALSE(check_path_scope("file", json{{"action", "write"}, {"path", t("proj") + "/x"}}, {t("proj") + "/"}));
}

TEST_F(PathChecks, ScopeFollowsLinksOutOfAllowedFolder) {
    fs::create_directories(t("outside"));
    fs::create_symlink(t("outside"), t("work/escape"));
    const std::vector<std::string> allowed = {t("work")};
    EXPECT_TRUE(check_path_scope("os", json{{"action", "write"}, {"path", t("work/escape/new.txt")}}, allowed));
    EXPECT_FALSE(check_path_scope("os", json{{"action", "write"}, {"path", t("work/plain/new.txt")}}, allowed));
    // An allowed folder that is itself a link still allows its contents.
    fs::create_symlink(t("work"), t("worklink"));
    EXPECT_FALSE(check_path_scope("os", json{{"action", "write"}, {"path", t("worklink/a.txt")}}, {t("worklink")}));
}

TEST(ResolveAgentId, SessionAgentWins) {
    struct Case {
        json input;
        std::string key, want;
    };
    const Case cases[] = {
        {json::object(), "agent:abc", "abc"},
        {json::object(), "agent:abc:thread:7", "abc"},
        {json::object(), "agent:", ""},
        {json::object(), "agent::x", ""},
        {json::object(), "channel:slack:1", ""},
        {{{"agent_id", "other"}}, "agent:abc", "abc"},
        {{{"agent_id", "abc"}}, "agent:abc", "abc"},
        {{{"agent_id", "other"}}, "channel:1", ""},
        {{{"agent_id", 5}}, "agent:abc", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.input.dump());
        EXPECT_EQ(resolve_agent_id(c.input, c.key), c.want);
    }
}

}  // namespace
}  // namespace orvo::tools::os
