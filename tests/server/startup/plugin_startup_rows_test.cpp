// Start-up rows 24 to 26 over a real data folder and database file: the
// plugin store, the installs a crash left half done, and the user's stored
// plugin settings (sealed ones opened) as the plugins' environment values;
// and the stored personal Kinn id of row 36.2.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/plugin_queries.h"
#include "db/store.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "server/app_state.h"
#include "server/startup/startup_steps.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

// Steps run in the order of the startup table, not the order of `rows`. The size check reports a
// row number missing from the table, but as an EXPECT it still runs the steps that were found.
types::Result<void> run_rows(StartupContext& ctx, std::initializer_list<int> rows) {
    std::vector<StartupStep> steps;
    for (const auto& s : startup_steps())
        for (int r : rows)
            if (s.number == r) steps.push_back(s);
    EXPECT_EQ(steps.size(), rows.size());
    return run_startup_steps(ctx, steps);
}

// Part `part` of row `row`.
types::Result<void> run_part(StartupContext& ctx, int row, int part) {
    // Parts count from 1, so part 2 is parts[1]. The index isn't checked, so the caller must name
    // a part the row has. The part is called directly, without run_startup_steps, so its own
    // result comes back.
    for (const auto& s : startup_steps())
        if (s.number == row) return s.parts[static_cast<std::size_t>(part - 1)].run(ctx);
    return std::unexpected(types::CoreError::internal("no row " + std::to_string(row)));
}

// Makes the parent folders first, so callers can name a deep path in a fresh temp folder.
void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    test::write_bytes(p, bytes);
}

TEST(PluginStartupRows, StoredSettingsBecomeThePluginsEnvironment) {
    // The static's initialiser runs once in the process, so repeating the test doesn't install the
    // key again. It has to come before encrypt_secret below, and the rows need the same key to
    // open what was sealed.
    static const bool key = [] {
        secrets::init_encryptor(secrets::key_from_secret("plugin-startup-rows-test-key"));
        return true;
    }();
    ASSERT_TRUE(key);
    test::TempDir tmp;
    test::copy_migrated_db(tmp / "orvo.db");
    auto opened = db::open_store((tmp / "orvo.db").string());
    ASSERT_TRUE(opened) << opened.error().to_string();

    const fs::path plugin = tmp / "user" / "plugins" / "my-tool";
    write(plugin / "plugin.json", R"({"id":"p","slug":"my-tool","name":"n","version":"1.0.0","platforms":{}})");
    write(plugin / "my-tool", "#!/bin/sh\n");
    ::chmod((plugin / "my-tool").c_str(), 0755);

    ASSERT_TRUE(db::upsert_installed_plugin(**opened, "my-tool", "My tool", "1.0.0", "", "", "", "unverified"));
    auto sealed = secrets::encrypt_secret("s3cret");
    ASSERT_TRUE(sealed) << sealed.error();
    // The last argument says whether the value is stored sealed: the token goes in encrypted with
    // true, the other two as plain text with false.
    ASSERT_TRUE(db::upsert_plugin_setting(**opened, "my-tool", "API_TOKEN", *sealed, true));
    ASSERT_TRUE(db::upsert_plugin_setting(**opened, "my-tool", "MODE", "fast", false));
    // An empty value is stored on purpose. It must not reach the environment, so three stored
    // settings give two variables.
    ASSERT_TRUE(db::upsert_plugin_setting(**opened, "my-tool", "EMPTY", "", false));

    StartupContext ctx;
    ctx.data_dir = tmp.path();
    // The store is handed over directly, since the step that would open the database isn't among
    // the rows run here.
    ctx.state->store = *opened;
    ASSERT_TRUE(run_rows(ctx, {24, 25, 26}));
    ASSERT_TRUE(ctx.state->plugin_store);
    // The whole map is compared, so the test fails if the token comes out still sealed or if EMPTY
    // appears as a variable with no text.
    EXPECT_EQ(ctx.state->plugin_store->env_overrides("my-tool"),
              (qapp::EnvMap{{"API_TOKEN", "s3cret"}, {"MODE", "fast"}}));
}

TEST(PluginStartupRows, AnInterruptedInstallIsFinished) {
    test::TempDir tmp;
    const fs::path folder = tmp / "orvo" / "plugins" / "gh";
    // The state a crash leaves: an empty staging folder next to the downloaded package, and no
    // finished 1.3.0 folder yet.
    fs::create_directories(folder / "1.3.0.staging");
    const std::string manifest =
        R"({"id":"p-gh","slug":"gh","name":"gh","version":"1.3.0","platforms":{"other-arch":{"binaryName":"gh","sha256":"","signature":"","size":0,"downloadUrl":""}}})";
    // Built from the inside out: the manifest and the program go into a tar.gz, which the envelope
    // then wraps with the test signer's key.
    write(folder / "1.3.0.qapp",
          test::make_envelope(test::make_tar_gz({{"./plugin.json", manifest}, {"./gh", "#!/bin/sh\n", 0644}}),
                              test::TestSigner::build_key("qapp-envelope")));
    StartupContext ctx;
    ctx.data_dir = tmp.path();
    ASSERT_TRUE(run_rows(ctx, {24, 25}));
    // The staging folder was empty, so the program found here must have come out of the .qapp
    // package.
    EXPECT_TRUE(fs::is_regular_file(folder / "1.3.0" / "gh"));
    EXPECT_FALSE(fs::exists(folder / "1.3.0.staging"));
    ASSERT_TRUE(ctx.state->plugin_store);
    // The "*" accepts any version, and the answer is the path of the program itself, not of its
    // version folder.
    EXPECT_EQ(qapp::find_plugin_version(*ctx.state->plugin_store, "gh", "*"), folder / "1.3.0" / "gh");
}

TEST(PluginStartupRows, ThePersonalKinnIdIsReadFromTheStoreAndAFailedReadIsLogged) {
    // The last two cases both end with no id. What tells them apart is the log: a setting that
    // isn't there is normal and stays quiet, a failed read is reported.
    struct Case {
        const char* name;
        const char* stored;  // null: not stored
        bool unreadable;
        std::optional<std::string> expected;
    };
    for (const Case& c : {Case{"stored", "kinn-42", false, "kinn-42"}, Case{"not stored", nullptr, false, {}},
                          Case{"unreadable", nullptr, true, {}}}) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        const auto& store = *opened;
        if (c.stored) {
            auto set = db::upsert_plugin_setting(*store, "orvoai", "personal_kinn_id", c.stored, false);
            ASSERT_TRUE(set) << set.error().to_string();
        }
        if (c.unreadable) {
            // Without its table the query itself fails, which is different from a query that finds
            // no row.
            auto conn = db::get_conn(*store);
            ASSERT_TRUE(conn);
            ASSERT_TRUE((*conn)->execute("DROP TABLE plugin_settings", {}));
        }
        test::LogCapture logs;
        StartupContext ctx;
        ctx.state->store = store;
        // Success is expected in the unreadable case too. As run_part returns the part's own
        // result, this shows that the part logs the error and carries on by itself, without help
        // from the step table's failure policy.
        ASSERT_TRUE(run_part(ctx, 36, 2));
        // The holder is set in all three cases; having no id is an empty optional inside it, not a
        // null pointer.
        ASSERT_TRUE(ctx.state->tables.personal_kinn_id);
        EXPECT_EQ(*ctx.state->tables.personal_kinn_id->read(), c.expected);
        const auto text = logs.text();
        // Compares two booleans, so it also fails if the line is logged in a case where the read
        // worked.
        EXPECT_EQ(text.find("failed to read personal Kinn id") != std::string::npos, c.unreadable) << text;
    }
}

}  // namespace
}  // namespace orvo::server
