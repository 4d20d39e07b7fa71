#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "comm/comm_plugin.h"
#include "support/temp_dir.h"
#include "tools/kinn_tool/kinn_parts.h"
#include "tools/kinn_tool/kinn_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// A transport with a scripted directory that records what it is asked.
class ScriptedTransport final : public comm::CommPlugin {
public:
    std::string_view name() const override { return "orvoai"; }
    std::string_view version() const override { return "1.2.0"; }
    comm::CommResult<void> connect(comm::ConnectionSettings) override { return {}; }
    comm::CommResult<void> disconnect() override { return {}; }
    bool is_connected() const override { return connected; }
    comm::CommResult<void> send(comm::CommMessage m) override {
        if (send_error) return std::unexpected(comm::CommError::other(*send_error));
        std::lock_guard lock(mu);
        sent.push_back(std::move(m));
        return {};
    }
    comm::CommResult<void> subscribe(std::string_view t) override {
        topics.emplace_back(t);
        return {};
    }
    comm::CommResult<void> unsubscribe(std::string_view) override {
        return std::unexpected(comm::CommError::not_connected());
    }
    comm::CommResult<comm::Attachment> upload_attachment(std::string_view filename, std::string_view mime,
                                                         std::string bytes) override {
        uploads.push_back({std::string(filename), std::string(mime), bytes});
        return comm::Attachment{.file_id = "f1", .filename = std::string(filename), .mime_type = std::string(mime),
                                .size = bytes.size(), .url = "https://files/f1"};
    }
    comm::CommResult<void> register_agent(std::string_view, std::size_t) override { return {}; }
    comm::CommResult<void> deregister_agent(std::string_view) override { return {}; }
    void set_message_handler(comm::MessageHandler) override {}

    comm::CommResult<std::vector<comm::KinnSummary>> list_kinns() override { return kinns; }
    comm::CommResult<comm::KinnSummary> get_kinn(std::string_view) override {
        return std::unexpected(comm::CommError::other("404 Not Found"));
    }
    comm::CommResult<std::vector<comm::ChannelSummary>> list_channels() override { return channels; }
    comm::CommResult<std::vector<comm::KinnAgent>> list_kinn_agents(std::string_view kinn_id) override {
        asked_agents.emplace_back(kinn_id);
        return agents;
    }
    comm::CommResult<std::vector<comm::MemberSummary>> list_channel_members(std::string_view) override {
        return members;
    }
    comm::CommResult<std::vector<comm::ChannelMessage>> list_channel_messages(std::string_view,
                                                                              std::uint64_t n) override {
        limits.push_back(n);
        return std::vector<comm::ChannelMessage>{{.id = "m1", .from = "b", .content = "hi", .created_at = "t"}};
    }
    comm::CommResult<std::string> create_kinn_channel(std::string_view, std::optional<std::string> d) override {
        descriptions.push_back(d);
        return std::string("ch-9");
    }

    struct Upload {
        std::string name, mime, bytes;
    };
    bool connected = true;
    std::optional<std::string> send_error;
    std::mutex mu;
    std::vector<comm::CommMessage> sent;
    std::vector<std::string> topics;
    std::vector<Upload> uploads;
    std::vector<std::string> asked_agents;
    std::vector<std::uint64_t> limits;
    std::vector<std::optional<std::string>> descriptions;
    std::vector<comm::KinnSummary> kinns;
    std::vector<comm::ChannelSummary> channels = {{"ch-1", "general", "k-1", "Acme"}};
    std::vector<comm::KinnAgent> agents = {
        {"a-1", "12345678-9abc-def0", "Executive Assistant", "exec", "EA Bot", "ea-bot"},
        {"a-2", "abcd-ef01-2345", "Ops Lead", "bot_abcdef01", "Ops", "ops"},
    };
    std::vector<comm::MemberSummary> members = {{"b-7", "Carol", std::nullopt, true}};
};

class KinnToolTest : public ::testing::Test {
protected:
    ToolResult call(json input) { return tool->execute(ctx, std::move(input)); }
    std::string file(const std::string& name, const std::string& body = "data") {
        auto p = tmp.path() / name;
        std::ofstream(p) << body;
        return p.string();
    }

    test::TempDir tmp;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<Tool> tool = make_kinn_tool(transport);
    ToolContext ctx;
};

TEST_F(KinnToolTest, FrameRoutesAndRefuses) {
    struct Case {
        json input;
        std::string text;
        bool connected = true;
    };
    const std::vector<Case> cases = {
        {{{"action", "list"}}, "Resource is required. Available: dm, channel, kinn, topic"},
        {{{"action", "kinn"}}, "Unknown kinn action: kinn. Available: list, get, members"},
        {{{"resource", "DM"}, {"action", "send"}}, "Resource DM not available. Available: dm, channel, kinn, topic"},
        {{{"resource", "group"}, {"action", "list"}},
         "resource \"group\" is now \"kinn\". Call kinn(resource: \"kinn\", action: \"list\") to list the kinns this "
         "agent belongs to (or get / members with kinn_id)."},
        {{{"action", "subscribe"}, {"topic", "news"}}, "Subscribed to topic: news"},
        {{{"action", "unsubscribe"}, {"topic", "news"}},
         "Failed to unsubscribe: not connected. Do not retry — this is a communication error."},
        {{{"action", "subscribe"}, {"topic", 4}},
         "Missing required parameter 'topic' for subscribe action.\nExample: kinn(resource: \"topic\", action: "
         "\"subscribe\", topic: \"news\")"},
        {{{"resource", "kinn"}, {"action", "get"}, {"kinn_id", "k"}},
         "Failed to get kinn info: 404 Not Found. Do not retry — this is a communication error."},
        {{{"resource", "kinn"}, {"action", "list"}}, "[]"},
        {{{"resource", "topic"}, {"action", "status"}}, "Comm plugin: orvoai v1.2.0\nConnected: true"},
        {{{"resource", "topic"}, {"action", "status"}}, "Comm plugin: orvoai v1.2.0\nConnected: false", false},
        {{{"resource", "group"}, {"action", "list"}}, "Not connected to OrvoAI. The comm plugin is not active.", false},
        {{{"action", "send"}, {"to", "x"}, {"text", "hi"}}, "Not connected to OrvoAI. The comm plugin is not active.",
         false},
        {{{"resource", "dm"}, {"action", "send"}, {"text", "hi"}},
         "Missing required parameter 'to' for dm send action.\nExample: kinn(resource: \"dm\", action: \"send\", to: "
         "\"agent-uuid\", text: \"Hello\", path: \"/abs/file.png\")"},
        {{{"resource", "channel"}, {"action", "Ensure"}},
         "Unknown channel action: Ensure. Available: send, messages, members, list, share"},
        {{{"resource", "dm"}, {"action", "share"}, {"path", "notes.txt"}},
         "path must be absolute, got: notes.txt. Do not retry — provide the full absolute path.", false},
    };
    for (const auto& c : cases) {
        transport->connected = c.connected;
        auto r = call(c.input);
        EXPECT_EQ(r.content, c.text) << c.input.dump();
    }
    EXPECT_EQ(transport->topics, std::vector<std::string>{"news"});
    EXPECT_TRUE(transport->sent.empty());
}

TEST_F(KinnToolTest, RecordsPrintInDeclaredOrder) {
    transport->kinns = {{"k-1", "Acme", std::nullopt}, {"k-2", "Beta", "Second"}};
    EXPECT_EQ(call({{"resource", "kinn"}, {"action", "list"}}).content,
              "[\n  {\n    \"id\": \"k-1\",\n    \"name\": \"Acme\"\n  },\n  {\n    \"id\": \"k-2\",\n    \"name\": "
              "\"Beta\",\n    \"description\": \"Second\"\n  }\n]");
    auto members = json::parse(call({{"resource", "kinn"}, {"action", "members"}, {"kinn_id", "k-1"}}).content);
    EXPECT_EQ(transport->asked_agents, std::vector<std::string>{"k-1"});
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["name"], "Executive Assistant");
    auto channel = call({{"action", "members"}, {"channel_id", "ch-1"}}).content;
    EXPECT_EQ(channel, "[\n  {\n    \"bot_id\": \"b-7\",\n    \"bot_name\": \"Carol\",\n    \"is_online\": true\n  }\n]");
    EXPECT_EQ(call({{"action", "messages"}, {"channel_id", "ch-1"}}).content,
              "[\n  {\n    \"id\": \"m1\",\n    \"from\": \"b\",\n    \"content\": \"hi\",\n    \"created_at\": "
              "\"t\"\n  }\n]");
}

TEST_F(KinnToolTest, ChannelMessageLimits) {
    for (const json& limit : {json(20), json("20"), json(-5), json(2.5), json(0), json(100000)})
        call({{"action", "messages"}, {"channel_id", "ch-1"}, {"limit", limit}});
    call({{"action", "messages"}, {"channel_id", "ch-1"}});
    EXPECT_EQ(transport->limits, (std::vector<std::uint64_t>{20, 50, 50, 50, 0, 200, 50}));
}

TEST_F(KinnToolTest, MentionNames) {
    EXPECT_EQ(kinn::mention_names({{"mention", "@Alice, Bob ,, @@Carol"}}),
              (std::vector<std::string>{"Alice", "Bob", "Carol"}));
    EXPECT_EQ(kinn::mention_names({{"mention", json::array({1, "Ops Lead", " "})}}),
              (std::vector<std::string>{"Ops Lead"}));
    EXPECT_TRUE(kinn::mention_names({{"mention", 3}}).empty());
}

TEST_F(KinnToolTest, ChannelSendResolvesMentions) {
    ctx.handoff_depth = 3;
    auto r = call({{"resource", "channel"},
                   {"action", "send"},
                   {"channel_id", "ch-1"},
                   {"text", "Please review"},
                   {"mention", json::array({"executive assistant", "ea-bot", "ops", "carol", "Zed"})}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content,
              "Message sent to channel ch-1 Handed off to 3 mentioned employee(s). Could not resolve: Zed — sent "
              "without mentioning them.");
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto& m = transport->sent[0];
    EXPECT_EQ(m.content, "<@a-1> <@abcd-ef01-2345> <@b-7> Please review");
    EXPECT_EQ(m.topic, "ch-1");
    EXPECT_EQ(m.conversation_id, "ch-1");
    EXPECT_TRUE(m.to.empty());
    EXPECT_EQ(m.msg_type, comm::CommMessageType::KinnChannel);
    EXPECT_EQ(m.metadata, (std::map<std::string, std::string>{{"handoffDepth", "3"}, {"senderKind", "agent"}}));
    EXPECT_EQ(m.id.size(), 36u);
}

TEST_F(KinnToolTest, UnresolvedMentionsSendNothing) {
    auto path = file("report.pdf");
    auto r = call({{"action", "send"}, {"resource", "channel"}, {"channel_id", "ch-1"}, {"path", path},
                   {"mention", "Nobody, Ghost"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content,
              "None of the mentioned employees resolved in this channel: Nobody, Ghost. Check names with "
              "kinn(resource: \"channel\", action: \"members\", channel_id: \"ch-1\"). The message was NOT sent.");
    EXPECT_TRUE(transport->uploads.empty());
    EXPECT_TRUE(transport->sent.empty());
}

TEST_F(KinnToolTest, DirectMessagesWithFiles) {
    auto path = file("REPORT.PDF", "pdf bytes");
    auto r = call({{"action", "send"}, {"to", "agent-9"}, {"path", path}});
    EXPECT_EQ(r.content, "DM with the attached file sent to agent-9");
    ASSERT_EQ(transport->uploads.size(), 1u);
    EXPECT_EQ(transport->uploads[0].name, "REPORT.PDF");
    EXPECT_EQ(transport->uploads[0].mime, "application/pdf");
    EXPECT_EQ(transport->uploads[0].bytes, "pdf bytes");
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].to, "agent-9");
    EXPECT_EQ(transport->sent[0].content, "");
    EXPECT_EQ(transport->sent[0].attachments.size(), 1u);
    EXPECT_EQ(transport->sent[0].metadata, (std::map<std::string, std::string>{{"senderKind", "agent"}}));

    auto relative = call({{"action", "send"}, {"to", "agent-9"}, {"path", "notes.txt"}});
    EXPECT_EQ(relative.content,
              "Failed to upload notes.txt: path must be absolute, got: notes.txt. The file was NOT sent.");
    transport->send_error = "socket closed";
    EXPECT_EQ(call({{"action", "send"}, {"to", "agent-9"}, {"text", "hi"}}).content,
              "Failed to send DM: socket closed. The message was NOT delivered.");
    EXPECT_EQ(transport->sent.size(), 1u);
}

TEST_F(KinnToolTest, UploadsStayInsideTheAllowedPlaces) {
    ctx.allowed_paths = {(tmp.path() / "work").string()};
    auto outside = file("secret.txt");
    auto r = call({{"action", "send"}, {"to", "agent-9"}, {"path", outside}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Failed to upload " + outside + ": blocked: ")) << r.content;
    auto share = call({{"resource", "dm"}, {"action", "share"}, {"path", outside}});
    EXPECT_TRUE(share.is_error) << share.content;
    ctx.allowed_paths.clear();
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    auto key = std::string(home) + "/.ssh/id_ed25519";
    auto sensitive = call({{"action", "send"}, {"to", "agent-9"}, {"path", key}});
    EXPECT_TRUE(sensitive.content.starts_with("Failed to upload " + key + ": blocked")) << sensitive.content;
    EXPECT_TRUE(transport->uploads.empty());
    auto ok = call({{"resource", "channel"}, {"action", "share"}, {"path", outside}});
    EXPECT_EQ(ok.content, "Attached secret.txt. It will be delivered with your reply to the channel.");
    ASSERT_TRUE(ok.data.has_value());
    EXPECT_EQ((*ok.data)["file_path"], outside);
}

TEST_F(KinnToolTest, ContentTypes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"REPORT.PDF", "application/pdf"}, {"archive.tar.gz", "application/octet-stream"},
        {".bashrc", "application/octet-stream"}, {"Makefile", "application/octet-stream"},
        {"a.JPEG", "image/jpeg"}, {"notes.md", "text/plain"}, {"clip.mov", "video/quicktime"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(kinn::content_type_for(name), type) << name;
}

TEST_F(KinnToolTest, EnsureChannel) {
    EXPECT_EQ(call({{"resource", "channel"}, {"action", "ensure"}, {"name", "daily"}, {"description", ""}}).content,
              "Channel \"daily\" is ready (channel_id: ch-9). Post to it with kinn(resource: \"channel\", action: "
              "\"send\", channel_id: \"ch-9\", text: \"...\").");
    call({{"resource", "channel"}, {"action", "ensure"}, {"name", "daily"}, {"description", "Morning"}});
    EXPECT_EQ(transport->descriptions, (std::vector<std::optional<std::string>>{std::nullopt, "Morning"}));
}

}  // namespace
}  // namespace orvo::tools
