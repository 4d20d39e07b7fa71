// Every OrvoAI REST call against the fake cloud on a loopback port: the
// method, the raw request target (each segment percent-encoded), the exact
// body bytes, where the bearer token goes and how the answer reads.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_files.h"
#include "comm/cloud/kinn_api.h"
#include "comm/marketplace/marketplace_api.h"
#include "comm/marketplace/package_download.h"
#include "comm/marketplace/plugin_records.h"
#include "comm/marketplace/skill_reviews.h"
#include "net/http_client.h"
#include "qapp/package/package_files.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tls_peer.h"

namespace orvo::comm {
namespace {

using test::ScriptedResponse;

// The log test also searches for this exact text, so it must not occur in a path or message by
// chance.
constexpr const char* kToken = "tok-3f9a";
// The slash is deliberate: in a path the id has to become b%2F1, while in a JSON body it stays
// b/1.
constexpr const char* kBot = "b/1";

// Turns a failed call into text that can be compared with a row's answer. The result must hold an
// error, since calling error() on a success is undefined; the rows therefore test it first. It is
// a template because the calls differ in their value type.
template <class T>
std::string failed(const std::expected<T, std::string>& r) {
    return "error: " + r.error();
}

// One call with the request it must send and the text its result must give. The rows fill the
// members by position, so a new member belongs at the end or every row has to change.
struct Row {
    std::string name;
    // Runs the call and flattens its result into one string, which lets results of different types
    // share a table. The base URL is passed besides the client for the call that takes no client.
    std::function<std::string(const CloudClient&, const std::string& base)> call;
    std::string method;
    std::string target;
    std::string body;  // exact bytes; "multipart" checks the upload's form instead
    bool bearer = true;
    // May also be an error text, as in the get_plugin_record row.
    std::string answer;
};

// Builds the table anew for the test. Bodies are written out as exact bytes, so the order of the
// JSON keys is part of what a row checks, and reordering them in a request builder breaks its row.
std::vector<Row> rows() {
    // Asked at run time, so the expected targets and bodies fit the machine the test runs on.
    // Lambdas that need it capture a copy, because they are run after this function has returned.
    const std::string platform(qapp::current_platform_key());
    return {
        {"redeem_bot_connect_code",
         [](const CloudClient&, const std::string& base) {
             // This call gets the base URL instead of a client and must send no Authorization
             // header, hence the false in its row.
             auto r = redeem_bot_connect_code(base, "C-1", kBot);
             return r ? r->id + " " + r->connection_token + " " + r->owner_display_name : failed(r);
         },
         "POST", "/api/v1/bots/connect/redeem", R"({"code":"C-1","name":"orvo-rs","purpose":"desktop","botId":"b/1"})",
         false, "o1 T A"},
        {"redeem_install_code",
         [](const CloudClient& c, const std::string&) {
             // The bot id in the body comes from the client, not from an argument, and is sent as
             // a list of one.
             auto r = redeem_install_code(c, "SKIL-ABCD-EFGH");
             return r ? r->status + " " + r->artifact.id + " " + r->artifact.slug + " " +
                            std::to_string(r->installs.size()) + " " + (r->download_url ? "url" : "no-url")
                      : failed(r);
         },
         "POST", "/api/v1/codes/redeem",
         R"({"botIds":["b/1"],"code":"SKIL-ABCD-EFGH","platform":")" + platform + R"("})", true, "ok S1 demo 0 no-url"},
        {"list_bot_kinns",
         [](const CloudClient& c, const std::string&) {
             // Indexing with at() throws on an empty list, so a missing entry fails the test
             // instead of reading past the end.
             auto r = list_bot_kinns(c);
             return r ? r->at(0).kinn_id + " " + r->at(0).kinn_name + " " + std::to_string(r->at(0).member_count)
                      : failed(r);
         },
         "GET", "/api/v1/bots/b%2F1/kinns", "", true, "k1 Personal 1"},
        {"get_kinn",
         [](const CloudClient& c, const std::string&) {
             // Left unescaped, the slash would split the id into two segments and the question
             // mark would start a query.
             auto r = get_kinn(c, "a/b?c");
             return r ? r->kinn_id : failed(r);
         },
         "GET", "/api/v1/bots/b%2F1/kinns/a%2Fb%3Fc", "", true, "a/b?c"},
        {"register_agent",
         [](const CloudClient& c, const std::string&) {
             // With no description given, the key is left out of the body, not sent as null or as
             // an empty string.
             auto r = register_agent(c, "k1", "N", "S");
             // Both ids are optional; a dash in the result would show that one is missing.
             return r ? r->id.value_or("-") + " " + r->conversation_id.value_or("-") : failed(r);
         },
         "POST", "/api/v1/kinns/k1/agents", R"({"botId":"b/1","name":"N","slug":"S"})", true, "ka1 cv1"},
        {"register_agent with a description",
         [](const CloudClient& c, const std::string&) {
             auto r = register_agent(c, "k 1", "N", "S", "D");
             return r ? r->id.value_or("-") : failed(r);
         },
         "POST", "/api/v1/kinns/k%201/agents", R"({"botId":"b/1","name":"N","slug":"S","description":"D"})", true,
         "ka1"},
        {"deregister_agent",
         [](const CloudClient& c, const std::string&) {
             // The two UTF-8 bytes of one accented letter: escaping works byte by byte and gives
             // %C3%A9. Success carries nothing to print, so the row says ok.
             auto r = deregister_agent(c, "k1", "\xC3\xA9");
             return r ? std::string("ok") : failed(r);
         },
         "DELETE", "/api/v1/kinns/k1/agents/%C3%A9", "", true, "ok"},
        {"list_bot_channels",
         [](const CloudClient& c, const std::string&) {
             auto r = list_bot_channels(c);
             return r ? r->at(0).channel_id + " " + r->at(0).conversation_id : failed(r);
         },
         "GET", "/api/v1/bots/b%2F1/channels", "", true, "c1 cv9"},
        {"create_kinn_channel",
         [](const CloudClient& c, const std::string&) {
             auto r = create_kinn_channel(c, "k1", "Daily Briefing!");
             return r ? std::string("ok") : failed(r);
         },
         "POST", "/api/v1/kinns/k1/channels", R"({"name":"Daily Briefing!"})", true, "ok"},
        {"list_kinn_agents, own only",
         [](const CloudClient& c, const std::string&) {
             // The flag is not part of the request: this row and the next expect the same target.
             // The fake lists ka1 and ka2, and the client drops ka2 here because it is not the
             // bot's own.
             auto r = list_kinn_agents(c, "k1", true);
             std::string out;
             if (!r) return failed(r);
             for (const auto& a : *r) out += a.id + " ";
             return out;
         },
         "GET", "/api/v1/kinns/k1/agents", "", true, "ka1 "},
        {"list_kinn_agents, all",
         [](const CloudClient& c, const std::string&) {
             auto r = list_kinn_agents(c, "k1", false);
             std::string out;
             if (!r) return failed(r);
             for (const auto& a : *r) out += a.id + " ";
             return out;
         },
         "GET", "/api/v1/kinns/k1/agents", "", true, "ka1 ka2 "},
        {"fetch_channel_members",
         [](const CloudClient& c, const std::string&) {
             auto r = fetch_channel_members(c, "c 1");
             // An absent online state prints as offline too, so "online" proves that the field was
             // there and true.
             return r ? r->at(0).bot_id + " " + r->at(0).role.value_or("-") + " " +
                            (r->at(0).is_online.value_or(false) ? "online" : "offline")
                      : failed(r);
         },
         "GET", "/api/v1/bots/b%2F1/channels/c%201/members", "", true, "b2 member online"},
        {"fetch_channel_messages with a count",
         [](const CloudClient& c, const std::string&) {
             // A count of zero is still a count and goes out as limit=0. Only a missing count, as
             // in the next row, leaves the query off.
             auto r = fetch_channel_messages(c, "c1", 0);
             return r ? r->at(0).id + " " + r->at(0).content + " " + r->at(0).role.value_or("-") : failed(r);
         },
         "GET", "/api/v1/bots/b%2F1/channels/c1/messages?limit=0", "", true, "m1 hi agent"},
        {"fetch_channel_messages without a count",
         [](const CloudClient& c, const std::string&) {
             auto r = fetch_channel_messages(c, "a/b?c", std::nullopt);
             return r ? std::to_string(r->size()) : failed(r);
         },
         "GET", "/api/v1/bots/b%2F1/channels/a%2Fb%3Fc/messages", "", true, "1"},
        {"get_skill_detail",
         [](const CloudClient& c, const std::string&) {
             auto r = get_skill_detail(c, "a b/c");
             return r ? r->id + " " + r->slug + " " + r->code.value_or("-") : failed(r);
         },
         "GET", "/api/v1/skills/a%20b%2Fc", "", true, "a b/c demo SKIL-ABCD-EFGH"},
        {"get_agent_detail",
         [](const CloudClient& c, const std::string&) {
             // The type configuration is printed as compact JSON, so the row checks the nested
             // object, not just its presence.
             auto r = get_agent_detail(c, "my-agent");
             return r ? r->id + " " + r->slug + " " + (r->content_md ? "md" : "-") + " " + (*r->type_config).dump()
                      : failed(r);
         },
         "GET", "/api/v1/agents/my-agent", "", true, R"(A1 my-agent md {"workflows":{}})"},
        {"get_collection",
         [](const CloudClient& c, const std::string&) {
             // Dot, underscore and tilde are unreserved in URLs and must pass through unescaped.
             auto r = get_collection(c, "x.y_z~");
             return r ? (*r)->at("name").get<std::string>() : failed(r);
         },
         "GET", "/api/v1/collections/x.y_z~", "", true, "Starter"},
        {"list_products",
         [](const CloudClient& c, const std::string&) {
             // Page 2 at 20 a page gives offset (2 - 1) x 20 = 20. An empty product list is still
             // a success.
             auto r = list_products(c, {.type = "skill", .q = "a b", .page = 2, .limit = 20});
             return r ? std::to_string((*r)->at("products").size()) : failed(r);
         },
         "GET", "/api/v1/products?q=a%20b&limit=20&offset=20&type=skill", "", true, "0"},
        {"get_plugin_record",
         [platform](const CloudClient& c, const std::string&) {
             // The row with an expected failure: the fake has no such plugin, and the error must
             // quote its 404 body unchanged.
             auto r = get_plugin_record(c, "jq tool", platform);
             return r ? r->name : failed(r);
         },
         "GET", "/api/v1/plugins/jq%20tool?platform=" + platform, "", true,
         R"(error: OrvoAI returned 404 Not Found: {"error":"plugin not found"})"},
        {"download_package_archive",
         [platform](const CloudClient& c, const std::string&) {
             // The path is handed over ready made, with its /api/v1 prefix. There are two points
             // of failure, opening the download and reading it to the end, and both are turned
             // into text.
             auto r = download_package_archive(c, "/api/v1/apps/S1/download/" + platform + ".qapp");
             if (!r) return failed(r);
             auto bytes = r->read_all();
             return bytes ? *bytes : failed(bytes);
         },
         "GET", "/api/v1/apps/S1/download/" + platform + ".qapp", "", true, "archive-bytes"},
        {"update_bot_identity",
         [](const CloudClient& c, const std::string&) {
             auto r = update_bot_identity(c, "Ana's bot");
             return r ? std::string("ok") : failed(r);
         },
         "PUT", "/api/v1/bots/b%2F1", R"({"name":"Ana's bot"})", true, "ok"},
        {"sync_agent_chats",
         [](const CloudClient& c, const std::string&) {
             // The first chat has no last activity, so its key is left out; the second has an
             // empty title, which is sent as it is.
             auto r = sync_agent_chats(c, "ka1", {{"ch1", "T", std::nullopt}, {"ch2", "", "2025-01-01T00:00:00Z"}});
             if (!r) return failed(r);
             std::string out;
             // A plus sign marks a chat the cloud reports as newly created. The quotation marks in
             // the expected ids belong to the fake's answer.
             for (const auto& x : *r) out += x.chat_id + "=" + x.conversation_id + (x.created ? "+" : "") + " ";
             return out;
         },
         "PUT", "/api/v1/agents/ka1/chats/sync",
         R"({"chats":[{"chatId":"ch1","title":"T"},{"chatId":"ch2","title":"","lastActivityAt":"2025-01-01T00:00:00Z"}]})",
         true, R"(ch1=cv-"ch1"+ ch2=cv-"ch2"+ )"},
        {"join_kinn",
         [](const CloudClient& c, const std::string&) {
             auto r = join_kinn(c, "KINN-ABCD-EFGH");
             return r ? r->kinn_id + " " + r->membership_id : failed(r);
         },
         "POST", "/api/v1/kinns/join", R"({"code":"KINN-ABCD-EFGH","botId":"b/1"})", true, "k1 m1"},
        {"upload_file",
         [](const CloudClient& c, const std::string&) {
             // The size that comes back, 5, is the length of "hello".
             auto r = upload_file(c, "hello", "a.txt", "text/plain");
             return r ? r->file_id + " " + std::to_string(r->size) : failed(r);
         },
         "POST", "/api/v1/files/upload", "multipart", true, "f1 5"},
        {"fetch_file",
         [](const CloudClient& c, const std::string&) {
             auto r = fetch_file(c, "f 1");
             // The error here is a struct with a kind and a message, so failed() does not fit and
             // the text is put together by hand.
             return r ? *r : "error: " + r.error().message;
         },
         "GET", "/api/v1/files/f%201", "", true, "file-bytes"},
        {"fetch_skill_reviews",
         [](const CloudClient& c, const std::string&) {
             auto r = fetch_skill_reviews(c, "a b/c");
             return r ? std::to_string(r->reviews.size()) : failed(r);
         },
         "GET", "/api/v1/skills/a%20b%2Fc/reviews", "", true, "0"},
    };
}

// Every row gets its own fake and client, so no request or canned state carries over from one call
// to the next.
TEST(CloudCalls, EachCallSendsItsRequestAndReadsTheCannedAnswer) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        test::FakeCloudServer cloud{kToken};
        // The fake has to know the same bot id as the client before the call is made.
        cloud.set_bot_id(kBot);
        CloudClient client{cloud.base_url(), kToken, kBot, nullptr};
        EXPECT_EQ(row.call(client, cloud.base_url()), row.answer);
        const auto requests = cloud.requests();
        // Exactly one request: a retry or an extra lookup would fail here. The check also guards
        // the index below, and as an ASSERT it ends the whole test, so later rows are not run.
        ASSERT_EQ(requests.size(), 1u);
        const auto& req = requests[0];
        EXPECT_EQ(req.method, row.method);
        EXPECT_EQ(req.target, row.target);
        if (row.body == "multipart") {
            // The header goes on with a boundary, so the body cannot be compared whole; the form's
            // parts are searched for instead.
            EXPECT_TRUE(req.headers.value_or("content-type").starts_with("multipart/form-data"));
            EXPECT_NE(req.body.find(R"(Content-Disposition: form-data; name="file"; filename="a.txt")"), std::string::npos)
                << req.body;
            // The line break right after the text shows that the file's bytes were sent with
            // nothing added.
            EXPECT_NE(req.body.find("Content-Type: text/plain\r\n\r\nhello\r\n"), std::string::npos) << req.body;
        } else {
            EXPECT_EQ(req.body, row.body);
            // The content type must be there exactly when there is a body.
            EXPECT_EQ(req.headers.get("content-type").has_value(), !row.body.empty());
            if (!row.body.empty()) {
                EXPECT_EQ(req.headers.value_or("content-type"), "application/json");
            }
        }
        if (row.bearer) {
            EXPECT_EQ(req.headers.value_or("authorization"), std::string("Bearer ") + kToken);
        } else {
            EXPECT_FALSE(req.headers.get("authorization"));
        }
        EXPECT_FALSE(req.headers.get("user-agent")) << "the client sends no User-Agent of its own";
    }
}

// The error line takes its reason from the client's own table: "Whatever" sent with a 404 still
// reads Not Found, and a code the table lacks says so. A JSON error body is quoted whole, not
// unwrapped, and an empty body leaves the line ending after the colon and space.
TEST(CloudCalls, ANonSuccessAnswerReadsWithOurReasonTable) {
    struct Case {
        int status;
        std::string server_reason;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {404, "Whatever", "nope", "OrvoAI returned 404 Not Found: nope"},
        {599, "Odd", "x", "OrvoAI returned 599 <unknown status code>: x"},
        {401, "", R"({"error":"bad token"})", R"(OrvoAI returned 401 Unauthorized: {"error":"bad token"})"},
        {503, "", "", "OrvoAI returned 503 Service Unavailable: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        test::FakeCloudServer cloud{kToken};
        auto answer = ScriptedResponse::text(c.status, c.body);
        // Set after text() has built the answer, so that the status line carries the row's words.
        answer.reason = c.server_reason;
        // Scripted answers are tied to a method and a target, and the target has to be given in
        // its escaped form.
        cloud.script("GET", "/api/v1/bots/b%2F1/kinns", answer);
        CloudClient client{cloud.base_url(), kToken, kBot, nullptr};
        auto r = list_bot_kinns(client);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// The error forms of one answer, over calls whose answers are read, and
// the two whose answer is dropped.
TEST(CloudCalls, TheErrorFormsOfAnAnswer) {
    struct Case {
        std::string name;
        ScriptedResponse answer;
        std::string kinns_error;  // prefix; "" means success
        // Whether the two calls that drop their answer succeed. They ignore what the JSON says but
        // still need it well formed: an empty body or {} passes, while bad, trailing or cut off
        // JSON fails.
        bool dropped_answer_ok;
    };
    ScriptedResponse empty;
    empty.status = 204;
    // The connection closes before the chunked body is complete. That has to surface as a failed
    // request, not as a decoding error about half a document.
    ScriptedResponse cut = ScriptedResponse::text(200, R"({"kinns":[)", "application/json");
    cut.ending = ScriptedResponse::Ending::Close;
    cut.framing = ScriptedResponse::Framing::Chunked;
    // A missing member and a null one give different messages, and both are errors for the list,
    // never an empty list.
    const std::vector<Case> cases = {
        {"empty 2xx", empty, "decode response: EOF while parsing a value", true},
        {"bad JSON", ScriptedResponse::text(200, "not json", "application/json"), "decode response: ", false},
        {"trailing JSON", ScriptedResponse::text(200, R"({"kinns":[]} x)", "application/json"),
         "decode response: trailing characters", false},
        {"missing member", ScriptedResponse::text(200, "{}", "application/json"),
         "decode response: missing field `kinns`", true},
        {"null member", ScriptedResponse::text(200, R"({"kinns":null})", "application/json"),
         "decode response: invalid type: null, expected a sequence", true},
        {"closed in the body", cut, "request failed: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeCloudServer cloud{kToken};
        // The same answer is scripted for three endpoints, so one row shows how a reading call and
        // two dropping calls treat it.
        cloud.script("GET", "/api/v1/bots/b%2F1/kinns", c.answer);
        cloud.script("DELETE", "/api/v1/kinns/k1/agents/a1", c.answer);
        cloud.script("POST", "/api/v1/kinns/k1/channels", c.answer);
        CloudClient client{cloud.base_url(), kToken, kBot, nullptr};
        auto kinns = list_bot_kinns(client);
        ASSERT_FALSE(kinns);
        EXPECT_TRUE(kinns.error().starts_with(c.kinns_error)) << kinns.error();
        EXPECT_EQ(deregister_agent(client, "k1", "a1").has_value(), c.dropped_answer_ok);
        EXPECT_EQ(create_kinn_channel(client, "k1", "n").has_value(), c.dropped_answer_ok);
    }
}

// The token arrives as a number where a string belongs. Column 27 is its last digit: the brace,
// the 17 characters of the quoted key and the colon fill columns 1 to 19, the eight digits 20 to
// 27. The message may give that place but not the digits, since an error text can end up in a log.
TEST(CloudCalls, DecodeMessagesNameThePlaceNeverTheValue) {
    test::FakeCloudServer cloud{kToken};
    cloud.script("POST", "/api/v1/bots/connect/redeem",
                 ScriptedResponse::text(200, R"({"connectionToken":12345678, "id":"o1"})", "application/json"));
    auto r = redeem_bot_connect_code(cloud.base_url(), "C", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "decode response: invalid type: integer, expected a string at line 1 column 27");
    // The third argument was an empty bot id, so the body has no botId key, unlike in the first
    // row of the table above.
    EXPECT_EQ(cloud.requests().at(0).body, R"({"code":"C","name":"orvo-rs","purpose":"desktop"})");
}

// Two ways a token could get out: along with a followed redirect, and through the log. The second
// fake listens on its own port, which makes it another origin although it runs on the same
// machine.
TEST(CloudCalls, TheTokenStaysOffAnotherOriginAfterARedirectAndOutOfTheLog) {
    test::FakeCloudServer cloud{kToken};
    test::FakeHttpServer other;
    other.enqueue(ScriptedResponse::text(200, R"({"kinns":[]})", "application/json"));
    ScriptedResponse moved;
    moved.status = 302;
    moved.headers.set("Location", other.url("/elsewhere?sig=XYZ"));
    cloud.script("GET", "/api/v1/bots/b%2F1/kinns", moved);
    CloudClient client{cloud.base_url(), kToken, kBot, nullptr};
    // Has to exist before the first call, or that call's log lines would be missed.
    test::LogCapture logs;
    auto r = list_bot_kinns(client);
    // The redirect is followed and the answer of the other server is used; what must not travel
    // along is the Authorization header.
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].headers.get("authorization"));
    // A call with a query, so the log can be checked for the path being there and the query being
    // gone.
    auto got = fetch_channel_messages(client, "c1", 5);
    ASSERT_TRUE(got) << got.error();
    const auto text = logs.text();
    EXPECT_NE(text.find("orvoai api"), std::string::npos) << text;
    EXPECT_NE(text.find("/api/v1/bots/b%2F1/channels/c1/messages"), std::string::npos) << text;
    EXPECT_EQ(text.find("limit=5"), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
}

// An https API base that redirects to plain http: the call ends there, and
// neither the token nor the request reaches the http address.
TEST(CloudCalls, ARedirectFromHttpsToHttpEndsTheCall) {
    // It holds a valid answer, so following the redirect would make the call succeed and the test
    // fail.
    test::FakeHttpServer plain;
    plain.enqueue(ScriptedResponse::text(200, R"({"kinns":[]})", "application/json"));
    // The peer's handler fills the list and the test reads it, both under this lock. Lock and list
    // are declared before the peer, so they outlive the handler that refers to them.
    std::mutex mu;
    std::vector<std::string> heads;
    const std::string moved = "HTTP/1.1 302 Found\r\nLocation: " + plain.url("/api/v1/bots/b%2F1/kinns") +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Records the request head, then answers with the redirect to the plain server, whatever was
    // asked.
    test::TlsPeer secure([&](ssl_st* ssl) {
        std::string head = test::tls_read_head(ssl);
        {
            std::lock_guard lk(mu);
            heads.push_back(std::move(head));
        }
        test::tls_write(ssl, moved);
    });
    test::TempDir dir;
    // The client is told to trust the peer's own certificate; without this the TLS handshake would
    // fail and no redirect would be seen.
    const auto ca = dir.write("ca.pem", secure.cert_pem());
    // A client passed in from outside brings its own options, so the cloud timeouts are set by
    // hand.
    net::HttpClient::Options options;
    options.connect_timeout = kCloudConnectTimeout;
    options.timeout = kCloudRequestTimeout;
    options.ca_file = ca.string();
    CloudClient client{"https://localhost:" + std::to_string(secure.port()), kToken, kBot,
                       std::make_shared<net::HttpClient>(options)};

    auto r = list_bot_kinns(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "request failed: invalid request: redirect from https to http refused");
    std::lock_guard lk(mu);
    // One request reached the https peer, with the token in it, and the plain server below saw
    // none.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET /api/v1/bots/b%2F1/kinns HTTP/1.1\r\n")) << heads[0];
    EXPECT_NE(heads[0].find(std::string("Bearer ") + kToken), std::string::npos) << "the https base is trusted";
    EXPECT_TRUE(plain.requests().empty());
}

TEST(CloudCalls, AClosedPortFailsAtOnce) {
    // Declared outside the block because the server must be gone before the call: it picks a port,
    // the URL is noted, and the closing brace shuts it down, leaving a port where nothing listens.
    std::string base;
    {
        test::FakeHttpServer gone;
        base = "http://127.0.0.1:" + std::to_string(gone.port());
    }
    CloudClient client{base, kToken, kBot, nullptr};
    const auto started = std::chrono::steady_clock::now();
    auto r = list_bot_channels(client);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("request failed: connection refused")) << r.error();
    EXPECT_EQ(r.error().find(base), std::string::npos) << "transport errors carry no URL: " << r.error();
    // A wide margin for slow machines that still catches a refused connection being waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvo::comm
