// The agent loader over real folders: the built-in primary agent, user
// agents (direct subfolders, a manifest id written when missing), installed
// packages at any depth, the precedence of sources by lower-cased name, and
// the parts an agent folder carries (theme, app, window).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/definitions/agent_loader.h"
#include "core/uuid.h"
#include "qapp/agent/agent_config.h"
#include "support/agent_folder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::AgentFolder;

// Builds agent folders in a temporary directory, loads them and checks the resulting map, the
// files left on disk and the log. Each test writes its folders first and then loads, because the
// loader shows nothing until a load has run; a second load after changing the disk shows what is
// kept, replaced or dropped. The fixture provides separate roots for installed and user agents,
// which differ in how deep they are searched and in whether a missing id is written back. Most
// lookups go by name in any letter case.
class AgentLoaderTest : public ::testing::Test {
protected:
    fs::path installed() const { return dir_ / "orvo-agents"; }
    fs::path user() const { return dir_ / "user-agents"; }
    // Hands out a configured loader that has not loaded yet, so a test can put folders in place
    // first or look at the empty state.
    AgentLoader loader() const {
        AgentLoader l(installed(), user());
        l.set_builtin(builtin_agents());
        return l;
    }
    // Sorted, so that the expectations don't depend on the order in which the loader lists its
    // agents.
    static std::vector<std::string> names(const std::vector<LoadedAgent>& agents) {
        std::vector<std::string> out;
        for (const auto& a : agents) out.push_back(a.def.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    orvo::test::TempDir dir_;
};

TEST_F(AgentLoaderTest, EmptyBeforeTheFirstLoadThenOnlyThePrimaryAgent) {
    auto l = loader();
    EXPECT_TRUE(l.list_loaded_agents().empty());
    // Asking before a load gives an empty result, not an error.
    EXPECT_FALSE(l.get_loaded_agent("orvo"));
    l.load_agents_from_filesystem();
    auto all = l.list_loaded_agents();
    ASSERT_EQ(all.size(), 1u);
    const auto& orvo = all[0];
    EXPECT_EQ(orvo.def.name, "Orvo");
    EXPECT_EQ(orvo.agent_id(), "assistant");
    EXPECT_EQ(orvo.manifest_version, "1.0.0");
    EXPECT_TRUE(orvo.def.description.empty());
    EXPECT_TRUE(orvo.def.body.starts_with("# Orvo"));
    EXPECT_TRUE(json::parse(orvo.agent_json_text)["inputs"].empty());
    // Its definition: nothing to run, a fixed monthly price of nothing, the
    // user's own time zone; written back in the one written form.
    ASSERT_TRUE(orvo.agent_config);
    const auto& config = *orvo.agent_config;
    EXPECT_TRUE(config.workflows.empty() && config.skills.empty() && config.inputs.empty());
    EXPECT_EQ(config.pricing, (qapp::agent::AgentPricing{"monthly_fixed", 0.0}));
    ASSERT_TRUE(config.defaults);
    EXPECT_EQ(config.defaults->timezone, "user_local");
    // Comparing the whole text pins member order and the empty sections that are written out, such
    // as "skills":[] and "scopes":{}, as well as the cost being written 0.0 and not 0.
    EXPECT_EQ(qapp::agent::write_agent_config_json(config),
              R"({"workflows":{},"skills":[],"requires":{"plugins":[],"interfaces":[]},)"
              R"("pricing":{"model":"monthly_fixed","cost":0.0},"defaults":{"timezone":"user_local","configurable":[]},)"
              R"("inputs":[],"tools":[],"scopes":{},"memory":{"context_isolated":false,"topics":[]}})");
    // This lookup takes names alone: the id "assistant" finds nothing here, while the tools' view
    // in the next test accepts it.
    EXPECT_TRUE(l.get_loaded_agent("ORVO"));
    EXPECT_FALSE(l.get_loaded_agent("assistant"));
}

// What the tools see through the registry's slot: every agent, found by its
// name in any case or by its id.
TEST_F(AgentLoaderTest, TheToolsViewFindsAnAgentByNameInAnyCaseOrById) {
    const fs::path folder = AgentFolder(user() / "x")
                                .front_matter("name: Xena\ndescription: helps")
                                .manifest(R"({"id":"xena-1"})")
                                .write();
    auto l = loader();
    // The view is a reference to the loader itself, so the load that follows shows through it
    // without fetching it again.
    const tools::AgentDirectory& view = l;
    EXPECT_TRUE(view.agent_entries().empty());
    l.load_agents_from_filesystem();

    const tools::AgentEntry xena{.id = "xena-1",
                                 .name = "Xena",
                                 .description = "helps",
                                 .folder = folder,
                                 .user_agent = true,
                                 .is_app = false};
    EXPECT_EQ(view.find_agent_entry("Xena"), xena);
    EXPECT_EQ(view.find_agent_entry("XENA"), xena);
    EXPECT_EQ(view.find_agent_entry("xena-1"), xena);
    const auto orvo = view.find_agent_entry("assistant");
    ASSERT_TRUE(orvo);
    EXPECT_EQ(orvo->name, "Orvo");
    // The built-in agent has no folder on disk, and the view reports that as an empty path.
    EXPECT_TRUE(orvo->folder.empty());
    EXPECT_FALSE(orvo->user_agent);
    // Matches must be whole: "xena-" is a prefix of the id and "Xen" a prefix of the name, and
    // neither may find the agent. The empty string finds nothing either.
    for (const char* missing : {"", "xena-", "Xen", "nobody"}) EXPECT_FALSE(view.find_agent_entry(missing)) << missing;
    auto all = view.agent_entries();
    ASSERT_EQ(all.size(), 2u);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(all[0].name, "Orvo");
    EXPECT_EQ(all[1], xena);
}

// Of what lies in the user root, x and keep load. group/y is one level too deep, empty has no
// AGENT.md and notes.txt is not a folder. x has no name in its document or a manifest, so it takes
// the folder's name, while keep takes the name from its manifest.
TEST_F(AgentLoaderTest, UserAgentsAreDirectSubfoldersAndGetAManifestId) {
    AgentFolder(user() / "x").body("# X").write();
    AgentFolder(user() / "group" / "y").write();
    orvo::test::TempDir scratch;
    fs::create_directories(user() / "empty");
    std::ofstream(user() / "notes.txt") << "n";
    AgentFolder(user() / "keep").manifest(R"({"id":"k1","name":"Keeper","version":"2.0"})").write();

    auto l = loader();
    l.load_agents_from_filesystem();
    EXPECT_EQ(names(l.list_loaded_agents()), (std::vector<std::string>{"Keeper", "Orvo", "x"}));

    auto x = l.get_loaded_agent("x");
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->from_user_folder);
    ASSERT_TRUE(x->manifest_id);
    EXPECT_TRUE(core::is_canonical_uuid(*x->manifest_id));
    const auto written = json::parse(orvo::test::read_file(user() / "x" / "manifest.json"));
    // The written manifest holds the id and nothing else; the name taken from the folder is not
    // saved with it.
    EXPECT_EQ(written, json({{"id", *x->manifest_id}}));

    // The id stays the same on the next load; a manifest's other members stay.
    l.load_agents_from_filesystem();
    // The second load has to read the id back from manifest.json. A new one per load would break
    // whatever refers to the agent by id.
    EXPECT_EQ(l.get_loaded_agent("x")->manifest_id, x->manifest_id);
    auto keeper = l.get_loaded_agent("keeper");
    ASSERT_TRUE(keeper);
    EXPECT_EQ(keeper->agent_id(), "k1");
    EXPECT_EQ(keeper->manifest_version, "2.0");
}

// Three texts the id can't be merged into: one with a trailing comma, one with a byte order mark
// before the brace, and an array. Overwriting them would lose what the user wrote, so the id stays
// in memory and the file keeps its bytes. Their names aren't used either: the agents are found as
// m0, m1 and m2.
TEST_F(AgentLoaderTest, AManifestThatIsNoJsonObjectIsNotReplacedByTheNewId) {
    const std::string texts[] = {"{\"name\": \"Broken\",}", "\xEF\xBB\xBF{\"name\":\"Bom\"}", "[1,2]"};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        AgentFolder(user() / ("m" + std::to_string(i))).manifest(texts[i]).write();
    auto l = loader();
    l.load_agents_from_filesystem();
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        auto a = l.get_loaded_agent("m" + std::to_string(i));
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->manifest_id);  // in memory
        EXPECT_EQ(orvo::test::read_file(user() / ("m" + std::to_string(i)) / "manifest.json"), texts[i]);
    }
}

// A folder with the marker ends the search below it, so a/sub stays hidden under a. The marker is
// also accepted as agent.md in lower case, a package whose front matter doesn't read is skipped
// without stopping the load, and the link back to the root must not send the walk round in
// circles.
TEST_F(AgentLoaderTest, InstalledAgentsAreFoundAtAnyDepthOncePerMarker) {
    AgentFolder(installed() / "a").front_matter("name: Alpha").write();
    AgentFolder(installed() / "a" / "sub").front_matter("name: Hidden").write();
    fs::create_directories(installed() / "vendor" / "pack");
    std::ofstream(installed() / "vendor" / "pack" / "agent.md") << "---\nname: Packed\n---\nhi";
    AgentFolder(installed() / "broken").front_matter("name: [x]").write();
    fs::create_directory_symlink(installed(), installed() / "vendor" / "loop");

    auto l = loader();
    l.load_agents_from_filesystem();
    EXPECT_EQ(names(l.list_loaded_agents()), (std::vector<std::string>{"Alpha", "Orvo", "Packed"}));
    EXPECT_FALSE(l.get_loaded_agent("alpha")->from_user_folder);
    // Installed packages get no id written.
    EXPECT_FALSE(fs::exists(installed() / "a" / "manifest.json"));
}

// The order is built-in, installed, user, with the later source taking the key. Four folders and
// the built-in agent make five candidates but three names: researcher, orvo and équipe. The last
// one shows that lower-casing covers letters beyond ASCII.
TEST_F(AgentLoaderTest, LaterSourcesReplaceEarlierOnesByLowerCasedName) {
    AgentFolder(installed() / "r").front_matter("name: Researcher\ndescription: installed").write();
    AgentFolder(user() / "r").front_matter("name: researcher\ndescription: mine").write();
    AgentFolder(user() / "o").front_matter("name: ORVO").write();
    AgentFolder(user() / "e").front_matter("name: ÉQUIPE").write();

    auto l = loader();
    l.load_agents_from_filesystem();
    EXPECT_EQ(l.list_loaded_agents().size(), 3u);
    EXPECT_EQ(l.get_loaded_agent("RESEARCHER")->def.description, "mine");
    EXPECT_TRUE(l.get_loaded_agent("orvo")->from_user_folder);
    EXPECT_TRUE(l.get_loaded_agent("équipe"));

    // A folder gone from disk is gone after the next load; nothing is merged.
    fs::remove_all(user() / "r");
    l.load_agents_from_filesystem();
    // The map is built anew by the load, so the installed agent that the user's copy had hidden
    // comes back.
    EXPECT_EQ(l.get_loaded_agent("researcher")->def.description, "installed");
}

// An empty theme file and a missing one are different: plain has a theme holding "", app has no
// theme at all.
TEST_F(AgentLoaderTest, FolderPartsThemeAppAndWindow) {
    AgentFolder(user() / "plain").theme("").write();
    auto app = AgentFolder(user() / "app")
                   .manifest(R"({"id":"app1","name":"@acme/app","version":"1","artifact_type":"app","description":"D",
                                 "window":{"title":"Board","width":800,"height":600,"resizable":false}})")
                   .write();
    fs::create_directories(app / "ui");
    fs::create_directories(app / "bin");
    std::ofstream(app / "bin" / "run") << "#";

    auto l = loader();
    l.load_agents_from_filesystem();
    auto plain = l.get_loaded_agent("plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->theme_css, "");
    EXPECT_FALSE(plain->is_app);

    auto a = l.get_loaded_agent("app");  // "@acme/app" is a package name, not a display name
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->is_app);
    EXPECT_EQ(a->def.description, "D");
    EXPECT_EQ(a->ui_folder, app / "ui");
    // The executable is found in the folder's bin directory; the manifest doesn't name it.
    EXPECT_EQ(a->executable_path, app / "bin" / "run");
    ASSERT_TRUE(a->window_config);
    EXPECT_EQ(window_config_text(*a->window_config),
              R"({"width":800,"height":600,"resizable":false,"title":"Board"})");
    EXPECT_FALSE(a->theme_css);
}

// The manifest is read twice, strictly as a record and loosely as plain JSON. Window settings need
// the strict reading, which a missing version, a repeated member, 800.0 as a width or a number as
// artifact_type makes fail. The app flag survives those failures. Where both members are strings,
// artifact_type wins over type, so "short" is an app and "other" is not. The comparison is exact:
// "App" is no app, though its window is still read.
TEST_F(AgentLoaderTest, WindowSettingsComeOnlyFromAManifestTheRecordReads) {
    // An array gives width and then height. Parts left out take the defaults 1024 by 768,
    // resizable, without a title: [640] becomes 640 by 768, and {} takes the lot.
    struct Case {
        const char* folder;
        const char* manifest;
        const char* window;  // nullptr: no window settings
        bool is_app;
    } cases[] = {
        {"pair", R"({"name":"Pair","version":"1","type":"app","window":[800,600]})",
         R"({"width":800,"height":600,"resizable":true,"title":null})", true},
        {"empty", R"({"name":"Empty","version":"1","artifact_type":"app","window":{}})",
         R"({"width":1024,"height":768,"resizable":true,"title":null})", true},
        {"short", R"({"name":"Short","version":"1","artifact_type":"app","type":"agent","window":[640]})",
         R"({"width":640,"height":768,"resizable":true,"title":null})", true},
        {"noversion", R"({"name":"NoVersion","artifact_type":"app","window":[800,600]})", nullptr, true},
        {"twice", R"({"name":"Twice","version":"1","type":"app","window":{},"window":[1,2]})", nullptr, true},
        {"float", R"({"name":"Float","version":"1","type":"app","window":{"width":800.0}})", nullptr, true},
        {"typed", R"({"name":"Typed","version":"1","artifact_type":7,"type":"app"})", nullptr, true},
        {"capital", R"({"name":"Capital","version":"1","type":"App","window":{}})",
         R"({"width":1024,"height":768,"resizable":true,"title":null})", false},
        {"other", R"({"name":"Other","version":"1","artifact_type":"agent","type":"app"})", nullptr, false},
    };
    for (const auto& c : cases) AgentFolder(user() / c.folder).manifest(c.manifest).write();
    auto l = loader();
    l.load_agents_from_filesystem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Agents are keyed by the manifest's name, which differs from the folder's at least in
        // case. Parsing without exceptions gives a discarded value for bad text, and the folder's
        // name is used then.
        auto a = l.get_loaded_agent(json::parse(c.manifest, nullptr, false).is_object()
                                        ? json::parse(c.manifest)["name"].get<std::string>()
                                        : c.folder);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->is_app, c.is_app);
        if (c.window) {
            ASSERT_TRUE(a->window_config);
            EXPECT_EQ(window_config_text(*a->window_config), c.window);
        } else {
            EXPECT_FALSE(a->window_config);
        }
    }
    // The generic reading still gives the version and the id of a manifest
    // that the record refuses.
    auto twice = l.get_loaded_agent("twice");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->manifest_version, "1");
    auto noversion = l.get_loaded_agent("noversion");
    ASSERT_TRUE(noversion);
    EXPECT_FALSE(noversion->manifest_version);
}

// The first entry's name is a list, which front matter doesn't allow, so the entry drops out and
// the rest of the table still loads. The second has no front matter and takes its name from the
// table; its "[1,2]" is no object and yields no id.
TEST_F(AgentLoaderTest, ABuiltinEntryThatDoesNotReadIsSkipped) {
    // Static storage keeps the table valid for as long as the loader lives.
    static constexpr BuiltinAgent table[] = {
        {"bad", "---\nname: [x]\n---\nB", "", ""},
        {"plain", "Body only", "", "[1,2]"},
    };
    AgentLoader l(installed(), user());
    l.set_builtin(table);
    l.load_agents_from_filesystem();
    auto all = l.list_loaded_agents();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].def.name, "plain");
    EXPECT_FALSE(all[0].manifest_id);
}

// A folder that loaded once and fails now keeps its agent (and says so);
// one that never loaded is only reported; once AGENT.md is gone, so is the
// agent.
TEST_F(AgentLoaderTest, AFolderThatFailsAfterLoadingKeepsItsLastGoodAgent) {
    orvo::test::LogCapture logs;
    AgentFolder(user() / "k").front_matter("name: Keeper\ndescription: good").write();
    AgentFolder(installed() / "pkg").front_matter("name: Packed\ndescription: v1").write();
    auto l = loader();
    l.load_agents_from_filesystem();
    // The same folders are overwritten with front matter that no longer parses, while n appears
    // for the first time in that state.
    AgentFolder(user() / "k").front_matter("name: [broken").write();
    AgentFolder(installed() / "pkg").front_matter("description: [broken").write();
    AgentFolder(user() / "n").front_matter("name: [never").write();
    l.load_agents_from_filesystem();
    EXPECT_EQ(names(l.list_loaded_agents()), (std::vector<std::string>{"Keeper", "Orvo", "Packed"}));
    EXPECT_EQ(l.get_loaded_agent("keeper")->def.description, "good");
    EXPECT_EQ(l.get_loaded_agent("packed")->def.description, "v1");
    const std::string text = logs.text();
    // Two, for k and pkg. Folder n has no earlier version to keep and gets the other message,
    // checked below.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "failed to reload agent; keeping its last good version"), 2u) << text;
    EXPECT_NE(text.find("path=" + (user() / "k").string()), std::string::npos) << text;
    EXPECT_NE(text.find("failed to load user agent path=" + (user() / "n").string()), std::string::npos) << text;

    // Removing AGENT.md is enough: folder k itself stays. A missing document means the agent was
    // taken away, unlike one that is there but doesn't read.
    fs::remove(user() / "k" / "AGENT.md");
    fs::remove_all(installed() / "pkg");
    l.load_agents_from_filesystem();
    EXPECT_EQ(names(l.list_loaded_agents()), (std::vector<std::string>{"Orvo"}));
}

// Where the id cannot be written into manifest.json, the folder's own
// name-based id stands in: the same at every load and in every loader.
TEST_F(AgentLoaderTest, AnIdThatCannotBeWrittenIsTheFoldersStableId) {
    const fs::path folder = AgentFolder(user() / "m").manifest("[1,2]").write();
    auto first = loader();
    first.load_agents_from_filesystem();
    auto id = first.get_loaded_agent("m")->manifest_id;
    ASSERT_TRUE(id);
    EXPECT_TRUE(core::is_canonical_uuid(*id));
    // Index 14 of the text form is the UUID's version digit, after 8 + 1 + 4 + 1 characters. 5
    // marks a name-based id, computed from its input, where a random one would have 4.
    EXPECT_EQ((*id)[14], '5') << *id;
    EXPECT_EQ(*id, stable_folder_id(folder));
    EXPECT_EQ(orvo::test::read_file(folder / "manifest.json"), "[1,2]");
    // A second loader shares no memory with the first, so an equal id must come from the folder
    // alone.
    auto second = loader();
    second.load_agents_from_filesystem();
    EXPECT_EQ(second.get_loaded_agent("m")->manifest_id, id);
    // The same folder reached by another path has the same id.
    EXPECT_EQ(stable_folder_id(user() / "m" / ".." / "m"), *id);
    EXPECT_NE(stable_folder_id(user() / "other"), *id);
}

TEST_F(AgentLoaderTest, AnAgentMdOverOneMebibyteIsRefused) {
    const std::string head = "---\nname: Big\n---\n";
    // The 30 bytes held back leave room for the front matter, and the assertion on the file size
    // below makes sure they suffice. In "over" the body fills the limit by itself, so the front
    // matter pushes the file past it.
    AgentFolder(user() / "at").front_matter("name: AtLimit").body(std::string(kMaxAgentMdBytes - 30, 'a')).write();
    AgentFolder(user() / "over").front_matter("name: Over").body(std::string(kMaxAgentMdBytes, 'a')).write();
    ASSERT_LE(fs::file_size(user() / "at" / "AGENT.md"), kMaxAgentMdBytes);
    auto l = loader();
    l.load_agents_from_filesystem();
    EXPECT_TRUE(l.get_loaded_agent("atlimit"));
    EXPECT_FALSE(l.get_loaded_agent("over"));
    // Loading the folder directly gives the error text; through the loader the refusal shows just
    // as a missing agent.
    auto over = load_agent_package_dir(user() / "over", true);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().to_string().find("AGENT.md is larger than 1 MiB"), std::string::npos)
        << over.error().to_string();
}

TEST_F(AgentLoaderTest, AnAgentJsonOverOneMebibyteIsRefused) {
    AgentFolder(user() / "big").front_matter("name: Big").write();
    // A valid definition padded with blanks past the limit.
    std::ofstream(user() / "big" / "agent.json") << "{}" << std::string(kMaxAgentMdBytes, ' ');
    // The content is valid JSON, so size is the one reason left to refuse it. The limit is the
    // same constant as for AGENT.md.
    auto big = load_agent_package_dir(user() / "big", true);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().to_string().find("agent.json is larger than 1 MiB"), std::string::npos)
        << big.error().to_string();
}

// Folder links are followed once per real folder, however many lead to it,
// and the walk goes no deeper than its limit.
TEST_F(AgentLoaderTest, TheInstalledWalkVisitsEachRealFolderOnceAndStopsAtItsDepth) {
    AgentFolder(dir_ / "shared" / "pkg").front_matter("name: Shared").write();
    fs::create_directories(installed() / "a");
    fs::create_directories(installed() / "b");
    fs::create_directory_symlink(dir_ / "shared", installed() / "a" / "link");
    fs::create_directory_symlink(dir_ / "shared", installed() / "b" / "link");
    // A link to the root from inside it makes a cycle, which the walk must also survive.
    fs::create_directory_symlink(installed(), installed() / "b" / "up");
    // The walk's root is level 0, "deep" level 1: "last" is at the deepest
    // level entered.
    fs::path deep = installed() / "deep";
    // The loop adds kMaxWalkDepth - 2 folders, which puts deep at level kMaxWalkDepth - 1. With a
    // limit of 4, say, deep would be at level 3, "last" at 4 and still found, "too-deep" at 5 and
    // out of reach.
    for (int level = 2; level < kMaxWalkDepth; ++level) deep /= "d";
    AgentFolder(deep / "last").front_matter("name: Deepest").write();
    AgentFolder(deep / "d" / "too-deep").front_matter("name: TooDeep").write();

    // Visits are counted on the walk itself, because the loader's map would hide a repeat: the
    // same package found twice has one name and so one entry. The two visits are Shared, reachable
    // through two links, and Deepest.
    int visits = 0;
    walk_for_marker(installed(), "AGENT.md", [&](const fs::path&) { ++visits; });
    EXPECT_EQ(visits, 2);
    auto l = loader();
    l.load_agents_from_filesystem();
    EXPECT_EQ(names(l.list_loaded_agents()), (std::vector<std::string>{"Deepest", "Orvo", "Shared"}));
}

// Reloads from several threads at once (start-up, an install, the watcher)
// never give one new folder two ids: the map and manifest.json agree.
TEST_F(AgentLoaderTest, ConcurrentReloadsAssignANewFolderOneId) {
    auto l = loader();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "r" + std::to_string(round);
        AgentFolder(user() / name).write();
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) threads.emplace_back([&] { l.reload(); });
        // The threads are joined before the file and the map are compared, so no reload is still
        // changing either.
        for (auto& t : threads) t.join();
        // Parsed without exceptions, so a half-written file fails the next assertion instead of
        // throwing out of the test.
        const auto written = json::parse(orvo::test::read_file(user() / name / "manifest.json"), nullptr, false);
        ASSERT_TRUE(written.is_object());
        EXPECT_EQ(l.get_loaded_agent(name)->manifest_id, written.value("id", std::string()));
    }
}

}  // namespace
}  // namespace orvo::agent
