// Chat frames from the interface, through a real /ws socket on a loopback
// port, a migrated SQLite file and a scripted provider: what the client is
// sent, in order, and what the provider is asked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/state_parts.h"
#include "agent/definitions/active_agents.h"
#include "ai/provider.h"
#include "core/encoding.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "server/chat/chat_dispatch.h"
#include "server/chat/prompt_image_file.h"
#include "socket_app_fixture.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A server with one scripted provider and a table of active agents that starts empty. An agent's
// stored row and its entry in that table are separate things: add_agent writes only the row, so a
// test can set up an agent that is stored but not loaded, or loaded while its row is disabled.
struct DispatchServer : SocketApp {
    explicit DispatchServer(std::shared_ptr<tools::ToolRegistry> tools = nullptr)
        : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1), .tools = std::move(tools)}) {
        state.providers()->replace({provider});
        state.agents().active = std::make_shared<agent::ActiveAgents>();
        serve();
    }

    // The enabled flag is written explicitly in both cases, so tests do not lean on what
    // create_agent sets by default. A failed ASSERT here leaves only this helper; the calling test
    // carries on.
    void add_agent(const std::string& id, const std::string& name, bool enabled) {
        auto made = db::create_agent(*store, id, std::nullopt, name, "", "", "{}", std::nullopt, std::nullopt);
        ASSERT_TRUE(made) << made.error().to_string();
        ASSERT_TRUE(db::set_agent_enabled(*store, id, enabled));
    }

    // Returns the stored flag, or -1 when the row cannot be read or is absent, which no comparison
    // with 0 or 1 can mistake for a real value.
    std::int64_t is_enabled(const std::string& id) const {
        auto row = db::get_agent(*store, id);
        EXPECT_TRUE(row && *row);
        return row && *row ? (*row)->is_enabled : -1;
    }

    // The last user message of the provider's latest request (the loop's
    // own reminders, in user-role messages after it, do not count).
    ai::Message last_user_message() const {
        // Held in a local because the messages below are references into it; the message found is
        // returned by value.
        auto requests = provider->requests();
        EXPECT_FALSE(requests.empty());
        if (requests.empty()) return {};
        const auto& messages = requests.back().messages;
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->role == "user" && !it->content.starts_with("<system-reminder>")) return *it;
        }
        // ASSERT macros need a function that returns void, so the failure is recorded here and an
        // empty message is returned.
        ADD_FAILURE() << "no user message in the request";
        return {};
    }

    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
};

// The predicate keeps its own copy of the type, so it stays valid after the argument is gone.
auto until_type(std::string type) {
    return [type](const json& f) { return is_type(f, type); };
}

// The frame types in order, one "chat_stream" per run of them, without the
// provider's "usage" reports.
std::vector<std::string> types_of(const std::vector<json>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        auto t = f.value("type", "");
        // Skipped before the comparison with the last entry, so a usage report between two stream
        // frames does not split their run: chat_stream, usage, chat_stream gives a single
        // chat_stream.
        if (t == "usage") continue;
        // Only repeated chat_stream frames are merged. A second chat_created or chat_complete in a
        // row would still be listed and would fail the comparison in the test.
        if (out.empty() || out.back() != t || t != "chat_stream") out.push_back(t);
    }
    return out;
}

// Returns json and not text, because most tests dump it onto the socket while the message source
// test hands it straight to dispatch_chat.
json chat(json data) { return json{{"type", "chat"}, {"data", std::move(data)}}; }

// The frames have no data, data that is not an object, and fields of the wrong type. All three end
// the same way: the session falls back to "default", so the number 7 is not turned into a key, and
// 42 counts as an empty prompt.
TEST(ChatDispatch, FramesWithoutAPromptAreAcknowledgedThenRefused) {
    DispatchServer srv;
    auto c = srv.client();
    for (const char* frame : {R"({"type":"chat"})", R"({"type":"chat","data":"text"})",
                              R"({"type":"chat","data":{"prompt":42,"session_id":7}})"}) {
        c->send(frame);
        auto seen = frames_until(*c, until_type("chat_error"));
        // Exactly two frames, so nothing may come between the acknowledgement and the error.
        ASSERT_EQ(seen.size(), 2u) << frame;
        EXPECT_EQ(seen[0], (json{{"type", "chat_ack"}, {"data", {{"session_id", "default"}, {"status", "accepted"}}}}));
        EXPECT_EQ(seen[1], (json{{"type", "chat_error"}, {"data", {{"error", "empty prompt"}, {"session_id", "default"}}}}));
    }
    EXPECT_EQ(srv.provider->calls(), 0u);
}

TEST(ChatDispatch, AnImagePathBecomesAnImageOfTheRequest) {
    DispatchServer srv;
    orvo::test::TempDir files;
    // The length is given because the ninth byte is a NUL, at which a plain C string would end.
    // The eight bytes before it are the PNG signature, and the remaining bytes show that binary
    // data passes through whole.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
    // The upper-case extension shows that matching ignores case.
    auto path = files.write("Shot.PNG", bytes);
    srv.provider->push(agent::test::Script::text({"a cat"}));
    auto c = srv.client();
    // Once the path and the whitespace around it are taken out, nothing is left of the prompt, so
    // the request carries the stock question checked below.
    c->send(chat({{"prompt", "  " + path.string() + "\n"}, {"session_id", "img"}}).dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(types_of(seen), (std::vector<std::string>{"chat_ack", "chat_created", "chat_stream", "chat_complete"}));

    auto user = srv.last_user_message();
    EXPECT_EQ(user.content, "What's in this image?");
    ASSERT_TRUE(user.images.has_value());
    ASSERT_EQ(user.images->size(), 1u);
    EXPECT_EQ((*user.images)[0].media_type, "image/png");
    EXPECT_EQ((*user.images)[0].data, core::encode_base64(bytes));
}

// The two paths fail for different reasons: photo.heic exists but its type is not supported, and
// gone.png has a supported extension but no file. Either way the path has to stay readable in the
// prompt, so that the text is sent exactly as typed.
TEST(ChatDispatch, UnsupportedOrMissingImageFilesStayInThePrompt) {
    DispatchServer srv;
    orvo::test::TempDir files;
    auto heic = files.write("photo.heic", "not read");
    const auto prompt = "look at " + heic.string() + " and " + (files.path() / "gone.png").string();
    srv.provider->push(agent::test::Script::text({"ok"}));
    auto c = srv.client();
    c->send(chat({{"prompt", prompt}, {"session_id", "noimg"}}).dump());
    frames_until(*c, until_type("chat_complete"));
    auto user = srv.last_user_message();
    EXPECT_EQ(user.content, prompt);
    // No image list and an empty one are both accepted as no images.
    EXPECT_TRUE(!user.images || user.images->empty());
}

// The secret is looked for in three places: the request to the provider, the frames sent to the
// client and the stored messages. The command word itself is kept, so "/apikey" with a value
// becomes "/apikey [redacted]".
TEST(ChatDispatch, ASecretAfterACredentialCommandIsNeverSentOrStored) {
    DispatchServer srv;
    srv.provider->push(agent::test::Script::text({"noted"}));
    srv.provider->push(agent::test::Script::text({"bare"}));
    auto c = srv.client();
    c->send(chat({{"prompt", "/apikey sk-live-0123456789"}, {"session_id", "sec"}}).dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(srv.last_user_message().content, "/apikey [redacted]");
    // Searches the whole serialized frame, so the secret would be found in any field.
    for (const auto& f : seen) EXPECT_EQ(f.dump().find("sk-live"), std::string::npos) << f.dump();

    // The bare command carries no secret and goes on as typed.
    c->send(chat({{"prompt", "/apikey"}, {"session_id", "sec"}}).dump());
    frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(srv.last_user_message().content, "/apikey");

    auto session = srv.sessions->session_id_for_key("sec");
    ASSERT_TRUE(session) << session.error().to_string();
    // Messages are stored under a chat id, so the session key is first turned into a session id
    // and that into the chat id.
    auto stored = db::get_chat_messages(*srv.store, srv.sessions->resolve_chat_id(*session));
    ASSERT_TRUE(stored) << stored.error().to_string();
    ASSERT_FALSE(stored->empty());
    // The first stored message is the one that carried the secret, so this shows that it was
    // redacted before being saved and not left out.
    EXPECT_EQ(stored->front().content, "/apikey [redacted]");
    for (const auto& m : *stored) EXPECT_EQ(m.content.find("sk-live"), std::string::npos);
}

// The agent exists in the database but is disabled and not loaded. The first chat must enable the
// row, load the agent and announce it between the acknowledgement and chat_created; the second
// must do none of this again.
TEST(ChatDispatch, APausedAgentIsWokenOnceForItsChat) {
    DispatchServer srv;
    srv.add_agent("a1", "Scout Bot", false);
    srv.provider->push(agent::test::Script::text({"awake"}));
    srv.provider->push(agent::test::Script::text({"still awake"}));
    auto c = srv.client();
    c->send(chat({{"prompt", "hello"}, {"session_id", "default"}, {"agent_id", "a1"}}).dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(types_of(seen),
              (std::vector<std::string>{"chat_ack", "agent_activated", "chat_created", "chat_stream", "chat_complete"}));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1]["data"], (json{{"agentId", "a1"}, {"name", "Scout Bot"}}));
    EXPECT_EQ(srv.is_enabled("a1"), 1);
    {
        // The inner block releases this read access before the next chat is sent, so the server is
        // not kept waiting if it needs to write to the table.
        auto agents = srv.state.agents().active->agents.read();
        ASSERT_TRUE(agents->contains("a1"));
        EXPECT_EQ(agents->at("a1").name, "Scout Bot");
    }

    // Names only the agent and no session, so the agent id alone must be enough to find it already
    // awake.
    c->send(chat({{"prompt", "again"}, {"agent_id", "a1"}}).dump());
    seen = frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(types_of(seen), (std::vector<std::string>{"chat_ack", "chat_created", "chat_stream", "chat_complete"}));
}

// Row and table disagree here on purpose: the row says disabled, the table holds the agent. The
// table decides, so there is no agent_activated frame and the row still reads 0 at the end.
TEST(ChatDispatch, AnAgentAlreadyLoadedIsLeftAlone) {
    DispatchServer srv;
    srv.add_agent("a1", "Scout Bot", false);
    {
        // Write access ends with the block, before the chat that has to look at the same table.
        auto agents = srv.state.agents().active->agents.write();
        (*agents)["a1"] = agent::ActiveAgent{"a1", "Scout Bot", "", std::nullopt, std::nullopt};
    }
    srv.provider->push(agent::test::Script::text({"hi"}));
    auto c = srv.client();
    // With an empty channel the agent's session key has no channel part.
    c->send(chat({{"prompt", "hello"}, {"agent_id", "a1"}, {"channel", ""}}).dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(types_of(seen), (std::vector<std::string>{"chat_ack", "chat_created", "chat_stream", "chat_complete"}));
    ASSERT_GE(seen.size(), 2u);
    // The second frame is chat_created. Compare the key "agent:notes-app:web" used further down,
    // which has a channel as its last part.
    EXPECT_EQ(seen[1]["data"]["session_id"], "agent:a1");
    EXPECT_EQ(srv.is_enabled("a1"), 0);
}

// "ghost" has neither a row nor a table entry. The chat must run to its end without an activation
// frame, and the id must not be entered in the table as a side effect.
TEST(ChatDispatch, AnUnknownAgentStillChats) {
    DispatchServer srv;
    srv.provider->push(agent::test::Script::text({"hi"}));
    auto c = srv.client();
    c->send(chat({{"prompt", "hello"}, {"agent_id", "ghost"}}).dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    EXPECT_EQ(types_of(seen), (std::vector<std::string>{"chat_ack", "chat_created", "chat_stream", "chat_complete"}));
    auto agents = srv.state.agents().active->agents.read();
    EXPECT_FALSE(agents->contains("ghost"));
}

// Only the name matters to the test, which looks for it among the tools offered to the provider.
// The scripts answer with text alone, so execute is not reached.
class NotesSearch : public tools::Tool {
public:
    std::string_view name() const override { return "notes_search"; }
    std::string description() const override { return "Searches the notes."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json) const override { return tools::tool_result_ok("none"); }
};

// A chat under an app agent's session key is that agent's: its run is
// offered the tools the app registered, also when the frame names no agent.
TEST(ChatDispatch, AChatUnderAnAgentsSessionKeyIsOfferedThatAgentsTools) {
    auto registry = tools::ToolRegistry::create();
    // Registered for one agent id and not for everyone, which is what the last part of the test
    // depends on.
    registry->register_agent_tool("notes-app", std::make_shared<NotesSearch>());
    DispatchServer srv(registry);
    auto c = srv.client();
    // The agent is named in two ways: through the session key alone, and through agent_id alone.
    // Both must lead to the same tools.
    for (const json& data : {json{{"prompt", "find my notes"}, {"session_id", "agent:notes-app:web"}},
                             json{{"prompt", "find my notes"}, {"agent_id", "notes-app"}}}) {
        // One script per chat, pushed just before it, so that each chat finds an answer waiting.
        srv.provider->push(agent::test::Script::text({"looking"}));
        c->send(chat(data).dump());
        frames_until(*c, until_type("chat_complete"));
        const auto requests = srv.provider->requests();
        ASSERT_FALSE(requests.empty());
        std::vector<std::string> offered;
        // The tools are read from the provider's latest request, that is, from what this chat
        // actually offered.
        for (const auto& t : requests.back().tools) offered.push_back(t.name);
        EXPECT_NE(std::find(offered.begin(), offered.end(), "notes_search"), offered.end()) << data.dump();
    }
    // Another agent's conversation is not offered them.
    srv.provider->push(agent::test::Script::text({"hi"}));
    c->send(chat({{"prompt", "find my notes"}, {"session_id", "agent:other:web"}}).dump());
    frames_until(*c, until_type("chat_complete"));
    const auto last = srv.provider->requests();
    ASSERT_FALSE(last.empty());
    // A key with the same shape but another agent's id: the tool must be tied to the id and not
    // merely to the session being an agent's.
    for (const auto& t : last.back().tools) EXPECT_NE(t.name, "notes_search");
}

// ---- images named in a prompt ----

struct ImageCase {
    std::string prompt;        // "{a}" and "{b}" stand for the two image paths, "{h}" for a heic file
    std::string expected;      // the same placeholders
    std::vector<std::string> media_types;
};

// The shortest first bytes of an image of each type, then `rest`.
std::string image_bytes(std::string_view media_type, std::string_view rest = "pixels") {
    std::string head;
    if (media_type == "image/png") head = "\x89PNG\r\n\x1a\n";
    if (media_type == "image/jpeg") head = "\xFF\xD8\xFF";
    if (media_type == "image/gif") head = "GIF89a";
    // Two letters and 16 zero bytes, 18 in all. The signature test removes the last of them and
    // expects the remaining 17 to be refused, so the letters alone are not enough.
    if (media_type == "image/bmp") head = std::string("BM") + std::string(16, '\0');
    // The explicit length of 12 keeps the four zero bytes, and "WEBP" after them, which would be
    // lost at the first NUL.
    if (media_type == "image/webp") head = std::string("RIFF\0\0\0\0WEBP", 12);
    if (media_type == "image/tiff") head = std::string("II*\0", 4);
    return head + std::string(rest);
}

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        // The search goes on behind the inserted value, so a value that contains its own key
        // cannot cause an endless loop, and each occurrence is replaced: "{a} twice {a}" gets the
        // path in both places.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Each case puts real paths into the prompt and compares the remaining text, then the media types
// in order of appearance. Tidying happens only when an image is taken: "one   two\tthree" shrinks
// to single spaces next to {a}, while the heic prompt keeps its double spaces and the one at its
// end.
TEST(PromptImages, WordsNamingImageFilesAreTakenAndTheTextTidied) {
    orvo::test::TempDir files;
    auto a = files.write("a.png", image_bytes("image/png", "A-bytes")).string();
    auto b = files.write("pic.JPEG", image_bytes("image/jpeg", "B-bytes")).string();
    auto h = files.write("photo.heic", "H").string();
    // A folder whose name ends like an image file, so the extension alone must not be enough.
    std::filesystem::create_directories(files.path() / "folder.png");
    auto dir_png = (files.path() / "folder.png").string();
    auto hidden = files.write(".png", "hidden").string();
    const std::vector<std::pair<std::string, std::string>> values{{"{a}", a}, {"{b}", b}, {"{h}", h}};

    const ImageCase cases[] = {
        {"{a}", "What's in this image?", {"image/png"}},
        {"one   two\tthree\n\n  {a}", "one two three", {"image/png"}},
        {"first {a} then {b} done", "first then done", {"image/png", "image/jpeg"}},
        {"{a} twice {a}", "twice", {"image/png", "image/png"}},
        {"keep  {h}  as typed ", "keep  {h}  as typed ", {}},
        {"hello\r\n{a}", "hello", {"image/png"}},
        // Only whole words go: the longer word naming no image stays.
        {"compare {a} with {a}.bak", "compare with {a}.bak", {"image/png"}},
        {"  line one  \n\t{b}\tline two", "line one\nline two", {"image/jpeg"}},
    };
    for (const auto& c : cases) {
        auto prompt = fill(c.prompt, values);
        auto got = take_prompt_images(prompt);
        // The expected text is filled with the same paths, because some cases keep a path, such as
        // the longer word ending in .bak.
        EXPECT_EQ(got.prompt, fill(c.expected, values)) << prompt;
        // Order and repeats count: a path named twice gives two images, and the list for a prompt
        // without images must be empty.
        std::vector<std::string> types;
        for (const auto& img : got.images) types.push_back(img.media_type);
        EXPECT_EQ(types, c.media_types) << prompt;
    }

    // Checks the content as well: a distinct payload per file shows that the bytes come from the
    // file that was named.
    auto taken = take_prompt_images(b);
    ASSERT_EQ(taken.images.size(), 1u);
    EXPECT_EQ(taken.images[0].data, core::encode_base64(image_bytes("image/jpeg", "B-bytes")));

    // A folder, a name that is all extension, and a missing file are no images.
    for (const auto& word : {dir_png, hidden, (files.path() / "missing.gif").string()}) {
        auto got = take_prompt_images("see " + word);
        EXPECT_TRUE(got.images.empty()) << word;
        // A refused word must leave the text as it was, so the user's path is not lost.
        EXPECT_EQ(got.prompt, "see " + word);
    }
}

// A null media type means that the file must not be taken. Note the pair x.TIFF and x.tif: the
// long spelling is accepted in any case, the short one is not.
TEST(PromptImages, EachExtensionGivesItsMediaType) {
    orvo::test::TempDir files;
    const std::pair<const char*, const char*> cases[] = {
        {"x.jpg", "image/jpeg"}, {"x.jpeg", "image/jpeg"}, {"x.png", "image/png"},   {"x.gif", "image/gif"},
        {"x.bmp", "image/bmp"},  {"x.webp", "image/webp"}, {"x.TIFF", "image/tiff"}, {"x.tif", nullptr},
        {"x.svg", nullptr},      {"x", nullptr},
    };
    for (const auto& [name, media_type] : cases) {
        // Supported types get content with the matching signature, because the extension alone
        // does not make a file an image.
        auto path = files.write(name, media_type ? image_bytes(media_type) : "data").string();
        auto got = take_prompt_images(path);
        if (media_type) {
            ASSERT_EQ(got.images.size(), 1u) << name;
            EXPECT_EQ(got.images[0].media_type, media_type);
        } else {
            EXPECT_TRUE(got.images.empty()) << name;
            EXPECT_EQ(got.prompt, path);
        }
    }
}

// Each file here has a name that would be accepted, so only what lies behind the name decides. The
// links, the device, the pipe, the wrong contents and the sizes each probe one rule, and the PNG
// bytes are reused so that a refusal cannot be put down to bad content where another rule is
// meant.
TEST(PromptImages, OnlyTheUsersOwnImagesInsideTheNamedFolderAreRead) {
    namespace fs = std::filesystem;
    orvo::test::TempDir files;
    orvo::test::TempDir elsewhere;
    const std::string png = image_bytes("image/png");
    files.write("inside.png", png);
    // A link is fine as long as its target lies in the folder that was named.
    fs::create_symlink(files / "inside.png", files / "link-in.png");
    // The target is a proper PNG but lies in another folder, so the place it resolves to is the
    // only reason to refuse it.
    fs::create_symlink(elsewhere.write("secret.png", png), files / "link-out.png");
    // A device that can be read without end, so it has to be turned down for not being a regular
    // file.
    fs::create_symlink("/dev/zero", files / "zero.png");
    files.write("text.png", "just some text");
    // JPEG bytes under a .png name: the signature must fit the type given by the extension, not
    // just any image type.
    files.write("jpeg-named.png", image_bytes("image/jpeg"));
    files.write("empty.gif", "");
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here,
    // so a reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((files / "pipe.png").c_str(), 0600), 0);
    // Sparse files of the size limit and one byte more.
    for (auto [name, size] : {std::pair{"limit.png", kMaxPromptImageBytes}, {"large.png", kMaxPromptImageBytes + 1}}) {
        files.write(name, png);
        // Growing the file keeps the signature at its start and fills the rest with zeros. Both
        // files thus look like PNGs and differ only in size: the limit itself is accepted, one
        // byte more is not.
        fs::resize_file(files / name, size);
    }
    // Giving a file to another owner needs root rights, so the ownership case is added only when
    // the tests run as root.
    const bool root = ::geteuid() == 0;
    if (root) {
        files.write("others.png", png);
        ASSERT_EQ(::chown((files / "others.png").c_str(), 65534, 65534), 0);
    }

    struct Case {
        std::string name;
        bool taken;
    };
    std::vector<Case> cases = {
        {"inside.png", true},     {"link-in.png", true},     {"link-out.png", false}, {"zero.png", false},
        {"text.png", false},      {"jpeg-named.png", false}, {"empty.gif", false},    {"pipe.png", false},
        {"limit.png", true},      {"large.png", false},
    };
    if (root) cases.push_back({"others.png", false});
    for (const auto& tc : cases) {
        const std::string path = (files / tc.name).string();
        auto got = take_prompt_images("see " + path);
        EXPECT_EQ(got.images.size(), tc.taken ? 1u : 0u) << tc.name;
        // A taken word disappears with the space before it, leaving "see"; a refused one leaves
        // the whole prompt untouched.
        EXPECT_EQ(got.prompt, tc.taken ? "see" : "see " + path) << tc.name;
    }
    // Through the link the user's own file is read, as it is.
    auto linked = take_prompt_images((files / "link-in.png").string());
    ASSERT_EQ(linked.images.size(), 1u);
    EXPECT_EQ(linked.images[0].data, core::encode_base64(png));
}

// Every type is tried against the bytes of every other: of the 36 pairs only the six on the
// diagonal may match, so no signature may be loose enough to accept another type.
TEST(PromptImages, SignaturesPerType) {
    const std::vector<std::string> types = {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp", "image/tiff"};
    for (const auto& type : types) {
        for (const auto& other : types) {
            EXPECT_EQ(has_image_signature(type, image_bytes(other)), type == other) << type << " / " << other;
        }
        EXPECT_FALSE(has_image_signature(type, "")) << type;
        // A signature cut short is none.
        const auto whole = image_bytes(type, "");
        // The bare signature less its last byte, for example seven of the eight PNG bytes. Each
        // byte that image_bytes writes is therefore required.
        EXPECT_FALSE(has_image_signature(type, whole.substr(0, whole.size() - 1))) << type;
    }
    // A type without a known signature is refused even when the bytes belong to a real image
    // format.
    EXPECT_FALSE(has_image_signature("image/heic", image_bytes("image/png")));
    // TIFF has two byte orders. The helper writes the "II" form, so the "MM" form is checked here,
    // again with a length because of the NUL inside.
    EXPECT_TRUE(has_image_signature("image/tiff", std::string("MM\0*", 4)));
    // The helper writes GIF89a; the older GIF87a header must be accepted too.
    EXPECT_TRUE(has_image_signature("image/gif", "GIF87a"));
}

TEST(ChatDispatch, ImagePathsAreReadOnlyForMessagesFromTheInterface) {
    DispatchServer srv;
    orvo::test::TempDir files;
    const auto path = files.write("shot.png", image_bytes("image/png")).string();
    auto c = srv.client();
    struct Case {
        ChatSource source;
        bool read;
    };
    for (auto [source, read] : {Case{ChatSource::interface, true}, Case{ChatSource::channel, false},
                                Case{ChatSource::cloud, false}}) {
        srv.provider->push(agent::test::Script::text({"ok"}));
        // A session for each source keeps earlier messages of one case out of the next one's
        // conversation.
        const std::string session = "src-" + std::to_string(static_cast<int>(source));
        // Called directly, because the source is an argument here and not a field of the frame.
        // The connected client still receives the run's frames, which is how the loop knows when
        // the run has ended.
        dispatch_chat(srv.state.chat_dispatch_parts(), chat({{"prompt", "look " + path}, {"session_id", session}}), source);
        frames_until(*c, until_type("chat_complete"));
        auto user = srv.last_user_message();
        EXPECT_EQ(user.content, read ? "look" : "look " + path) << session;
        // No list and an empty list both count as not read.
        EXPECT_EQ(user.images && !user.images->empty(), read) << session;
    }
}

}  // namespace
}  // namespace orvo::server::test
