// A deep research through the real program, from a chat over /ws to the
// cited report on disk. A scripted fake model answers each sub-agent by its
// system prompt: the main agent asks the `agent` tool for a quick deep
// research; the scope gives three angles; each searcher searches the web
// (a fake results page) and returns what it found; the extractor takes one
// claim from each page's text; the verifiers refute one claim; the
// synthesis writes the findings. The plan's Cancel button and the chat's
// cancel frame stop it on the way. Research reads only pages on public
// addresses, so the program, the pages and the search page run inside a
// private network namespace where a documentation-range address is local.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/private_network.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPublicIp = "93.184.216.34";
constexpr const char* kQuestion = "When does the harbour tide turn?";

// The blank line ends the event; without it a reader would join this chunk with the next.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// Two chunks and a terminator: the first carries the whole delta, the second an empty delta with
// the finish reason, and [DONE] ends the stream.
orvo::test::ScriptedResponse stream(const json& delta, const char* finish) {
    std::string out = sse({{"choices", json::array({{{"index", 0}, {"delta", delta}}})}});
    out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", finish}}})}});
    return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

orvo::test::ScriptedResponse say(const std::string& text) { return stream({{"content", text}}, "stop"); }

// The arguments travel as a JSON string inside the JSON, as chat completions send them, hence the
// dump(). The id comes from the name alone, so two calls of the same tool share one, such as
// "call_web".
orvo::test::ScriptedResponse call(const std::string& name, const json& input) {
    const json c = {{"index", 0},
                    {"id", "call_" + name},
                    {"type", "function"},
                    {"function", {{"name", name}, {"arguments", input.dump()}}}};
    return stream({{"tool_calls", json::array({c})}}, "tool_calls");
}

// Takes the text after the first `open` up to the next `close`: from "URL: x\n" with "URL: " and
// "\n" it gives "x". A missing `open` gives an empty string; a missing `close` gives the rest of
// the text, because substr cuts the huge count down to what is there.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto a = text.find(open);
    if (a == std::string::npos) return "";
    a += open.size();
    return text.substr(a, text.find(close, a) - a);
}

// The pages, one claim each; the second page's claim is false.
struct Site {
    std::string base;  // "http://docs.test:<port>"
    std::string page(int i) const { return base + "/p" + std::to_string(i); }
    // The marker ties a text to its page: the page carries it, the extractor looks for it before
    // making a claim, and the kept source files are checked for it.
    static std::string marker(int i) { return "harbour-fact-" + std::to_string(i); }
    static std::string claim(int i) { return i == 2 ? "FALSE claim" : "The tide turns at hour " + std::to_string(i); }
};

// Which pages the search page lists for each angle's query: six results
// naming five pages (the last angle finds the first page again).
const std::map<std::string, std::vector<int>> kFound = {{"tide q0", {1, 2}}, {"tide q1", {3, 4}}, {"tide q2", {5, 1}}};

orvo::test::ScriptedResponse serve_site(const Site& site, const orvo::test::RecordedRequest& r) {
    if (r.target.starts_with("/html/?q=")) {
        // Nine is the length of "/html/?q=". Both "tide+q1" and "tide%20q1" become "tide q1", the
        // form of the keys in kFound. A further parameter would stay part of the query and match
        // no key.
        std::string q = r.target.substr(9);
        std::replace(q.begin(), q.end(), '+', ' ');
        for (auto p = q.find("%20"); p != std::string::npos; p = q.find("%20")) q.replace(p, 3, " ");
        std::string html = "<html><body>";
        // An unknown query still gets a 200, with a page that lists nothing.
        if (auto it = kFound.find(q); it != kFound.end())
            for (int i : it->second)
                html += "<div><a class=\"result__a\" href=\"" + site.page(i) + "\">Harbour tide notes number " +
                        std::to_string(i) + " for sailors</a><a class=\"result__snippet\">About tides " +
                        std::to_string(i) + "</a></div>";
        return orvo::test::ScriptedResponse::text(200, html + "</body></html>", "text/html");
    }
    // The whole target has to match, so /p6 and /p12 fall through to the 404.
    static const std::regex page("/p([1-5])");
    std::smatch m;
    if (std::regex_match(r.target, m, page)) {
        const int i = std::stoi(m[1]);
        std::string body = "<html><head><title>Tide notes " + m[1].str() + "</title></head><body><article>";
        // The marker stands in each of the six paragraphs, so even a shortened text still shows
        // which page it came from.
        for (int k = 0; k < 6; ++k)
            body += "<p>The harbour keeps careful records of its tides, and this page is one of them (" +
                    Site::marker(i) + ").</p>";
        return orvo::test::ScriptedResponse::text(200, body + "</article></body></html>", "text/html");
    }
    return orvo::test::ScriptedResponse::text(404, "no such page");
}

// The sub-agents are told apart by this text. It is the first system message whose content is a
// plain string; others are skipped, and with none the result is empty. The body must have
// "messages", which model() checks before calling.
std::string system_of(const json& body) {
    for (const auto& m : body["messages"])
        if (m.value("role", "") == "system" && m["content"].is_string()) return m["content"].get<std::string>();
    return "";
}

// Content that is not a plain string, such as a list of parts, is returned as its JSON text, so
// quotes and line breaks in it come back escaped.
std::string first_user_text(const json& body) {
    for (const auto& m : body["messages"])
        if (m.value("role", "") == "user") return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    return "";
}

// Each tool message overwrites the one before, so the latest result wins; with none the result is
// empty.
std::string last_tool_text(const json& body) {
    std::string out;
    for (const auto& m : body["messages"])
        if (m.value("role", "") == "tool") out = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    return out;
}

// Tells an agent's first turn from the one after its tool has answered. model() keeps no state
// between requests and relies on this for its two-step agents.
bool has_tool_message(const json& body) {
    for (const auto& m : body["messages"])
        if (m.value("role", "") == "tool") return true;
    return false;
}

// Holds the verifiers' requests, once on, until released.
struct VerifierHold {
    std::mutex mu;
    std::condition_variable cv;
    // Off by default, so the verifiers answer at once. The cancellation test turns it on before
    // its chat starts.
    bool on = false;
    bool released = false;
    int held = 0;

    // Blocks the request being served until release() is called. The wait has a limit of 120
    // seconds, after which the verifier is answered anyway, so a test that never releases does not
    // hang for good.
    void pass() {
        std::unique_lock lock(mu);
        if (!on) return;
        ++held;
        cv.notify_all();
        cv.wait_for(lock, 120s, [&] { return released; });
    }
    // The flag stays set, so a verifier that arrives after the release passes straight through.
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
};

// The scripted model: each sub-agent answers by its system prompt.
orvo::test::ScriptedResponse model(const Site& site, VerifierHold& hold, const orvo::test::RecordedRequest& req) {
    // Requests that are not chat completions get a 404 with an error body, so a wrong route shows
    // up as a provider error.
    if (req.method != "POST" || req.target != "/v1/chat/completions")
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no route"}})", "application/json");
    // Side calls get an empty answer here, before the prompts are looked at; otherwise they would
    // reach the main agent's branch and start a research of their own.
    if (orvo::test::is_side_call(req.body)) return say("");
    // Parsing without exceptions turns a malformed body into a discarded value, which is no object
    // and so gets the empty answer below.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) return say("");
    const std::string system = system_of(body);
    const std::string prompt = first_user_text(body);
    // Sub-agents hand back their result as a call of the StructuredOutput tool, not as text.
    auto answer = [](const json& value) { return call("StructuredOutput", value); };

    // The queries "tide q0" to "tide q2" are the keys of kFound, so this answer fixes what the
    // searches find and with it the counts checked at the end of the test.
    if (system.starts_with("You decompose")) {
        json angles = json::array();
        for (int i = 0; i < 3; ++i)
            angles.push_back({{"label", "angle " + std::to_string(i)},
                              {"query", "tide q" + std::to_string(i)},
                              {"rationale", "facet " + std::to_string(i)}});
        return answer({{"question", kQuestion}, {"summary", "Tide timing"}, {"angles", angles}});
    }
    if (system.starts_with("You are a web searcher")) {
        // On its first turn the searcher copies the query out of its prompt, where it stands
        // between backquotes. The tool's answer then makes the next request take the path below.
        if (!has_tool_message(body)) return call("web", {{"action", "search"}, {"query", between(prompt, "Search query: `", "`")}});
        // What the search listed, in its order.
        json results = json::array();
        static const std::regex link("http://docs\\.test:[0-9]+/p[1-5]");
        const std::string found = last_tool_text(body);
        std::set<std::string> seen;
        // A link that occurs more than once in the tool's text is reported once, at its first
        // place. For "tide q2" the results are page 5 and then page 1.
        for (auto it = std::sregex_iterator(found.begin(), found.end(), link); it != std::sregex_iterator(); ++it)
            if (seen.insert(it->str()).second)
                results.push_back({{"url", it->str()}, {"title", "Tide notes"}, {"snippet", "tides"}, {"relevance", "high"}});
        return answer({{"results", results}});
    }
    if (system.starts_with("You extract")) {
        const std::string url = between(prompt, "**URL:** ", "\n");
        for (int i = 1; i <= 5; ++i) {
            // A claim only from a page whose text reached the extractor.
            if (url != site.page(i) || prompt.find(Site::marker(i)) == std::string::npos) continue;
            return answer({{"sourceQuality", "primary"},
                           {"claims", {{{"claim", Site::claim(i)}, {"quote", Site::marker(i)}, {"importance", "central"}}}}});
        }
        // An unknown address, or a page whose marker did not arrive, yields no claim. A text lost
        // on the way therefore shows up as fewer than five claims in claims.json.
        return answer({{"sourceQuality", "unreliable"}, {"claims", json::array()}});
    }
    if (system.starts_with("You are an adversarial")) {
        // With the hold on, the verdicts are withheld here, so the run cannot get past
        // verification before the test's cancel arrives.
        hold.pass();
        // Looks for the claim in its quotes, as the verifier's prompt shows it. Every verifier of
        // page 2's claim refutes it and every other one agrees, so each vote is unanimous.
        const bool refute = prompt.find("\"FALSE claim\"") != std::string::npos;
        return answer({{"refuted", refute}, {"evidence", "checked the page"}, {"confidence", "high"}});
    }
    if (system.starts_with("You synthesize")) {
        // The sources are collected from the prompt rather than fixed here, so the finding cites
        // only pages that the run itself passed to the synthesis.
        std::vector<std::string> cited;
        static const std::regex source("Source: (http://docs\\.test:[0-9]+/p[1-5])");
        for (auto it = std::sregex_iterator(prompt.begin(), prompt.end(), source); it != std::sregex_iterator(); ++it)
            cited.push_back((*it)[1].str());
        return answer({{"summary", "The tide turns on the hour."},
                       {"caveats", "few sources"},
                       {"findings",
                        {{{"claim", "Tides turn on the hour"}, {"confidence", "high"}, {"sources", cited}, {"evidence", "pages agree"}}}}});
    }
    // The main agent: ask for the research, then pass its report on.
    if (!has_tool_message(body))
        return call("agent", {{"resource", "research"}, {"action", "deep_research"}, {"query", kQuestion}, {"depth", "quick"}});
    // Requests whose system prompt matches none of the openings above end up in the main agent's
    // part. The tool's answer is not looked at, so a declined plan gets this same closing line.
    return say("Here is the report.");
}

json read_json(const fs::path& p) { return json::parse(orvo::test::read_file(p)); }

// What research_chat() gathered from one chat. The fields are filled as frames arrive, so after a
// timeout they hold whatever came before it.
struct Chat {
    // Stays null until the question arrives; the tests and the check for a second question rely on
    // that.
    json ask;  // the plan question's frame
    // The data of the latest tool_result frame; an earlier one is overwritten.
    json tool_result;
    std::vector<std::string> started;  // the sub-agents' task ids
    std::vector<json> progress;
    std::string streamed;
};

// Asks for the research in a new chat, answers the plan question with
// `choice` and reads the frames up to the chat's end.
Chat research_chat(orvo::test::WsTestClient& ws, const std::string& session, const std::string& choice,
                   const std::function<void(const json&)>& on_frame = {}) {
    Chat chat;
    ws.send(json{{"type", "chat"},
                 {"message_id", "m-" + session},
                 {"data", {{"prompt", std::string("Research this: ") + kQuestion}, {"session_id", session}}}}
                .dump());
    // The limit of 180 seconds applies to each frame, not to the whole chat. Only chat_complete
    // and chat_cancelled end the loop normally; after a chat_error it goes on reading.
    while (true) {
        auto t = ws.next_text(180s);
        if (!t) {
            // The function returns a value, which rules out the fatal ASSERT macros, so it records
            // the failure and returns what it has.
            ADD_FAILURE() << "no chat_complete for " << session;
            return chat;
        }
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        const json data = f.value("data", json::object());
        if (type == "ask_request") {
            // A second question counts as a failure but is answered all the same, so the chat can
            // go on to its end.
            EXPECT_TRUE(chat.ask.is_null()) << "asked twice: " << f.dump();
            chat.ask = f;
            ws.send(json{{"type", "ask_response"},
                         {"data", {{"request_id", data.value("request_id", "")}, {"value", choice}}}}
                        .dump());
        }
        if (type == "subagent_start") chat.started.push_back(data.value("task_id", ""));
        if (type == "research_progress") chat.progress.push_back(data.value("data", json::object()));
        if (type == "tool_result") chat.tool_result = data;
        if (type == "chat_stream") chat.streamed += data.value("content", "");
        // A caller that passes on_frame judges the frames itself, so a chat_error is a failure
        // only without one. The callback runs before the check for the end and therefore sees the
        // closing frame too.
        if (on_frame) {
            on_frame(f);
        } else if (type == "chat_error") {
            ADD_FAILURE() << f.dump();
        }
        if (type == "chat_complete" || type == "chat_cancelled") return chat;
    }
}

// The pages, the search page, the model and the program, inside the
// namespace.
struct World {
    orvo::test::TempDir scratch;
    std::unique_ptr<orvo::test::FakeHttpServer> web;
    Site site;
    VerifierHold hold;
    orvo::test::FakeHttpServer vendor;
    // Declared last and so destroyed first: the program goes before the vendor it talks to, and
    // the vendor before the `hold` its handler uses.
    std::unique_ptr<orvo::test::OrvoProcess> orvo;

    // The order matters. The address has to be local before the web server can bind to it, the
    // server's port is needed for the page addresses and the search setting, and the provider can
    // only be added through the running program. A failed ASSERT leaves just this method, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void start() {
        // Both names lead to the same address, and one server plays both sites; serve_site() tells
        // them apart by the path.
        auto local = orvo::test::make_local_public_address(kPublicIp, {{kPublicIp, "docs.test"}, {kPublicIp, "search.test"}},
                                                           scratch.path().string());
        ASSERT_TRUE(local) << local.error();
        web = std::make_unique<orvo::test::FakeHttpServer>(kPublicIp);
        site.base = "http://docs.test:" + std::to_string(web->port());
        // Both handlers capture `this`, so a World must stay where it was built and not be moved
        // once started.
        web->set_handler([this](const orvo::test::RecordedRequest& r) { return serve_site(site, r); });
        vendor.set_handler([this](const orvo::test::RecordedRequest& r) { return model(site, hold, r); });
        orvo::test::OrvoProcess::Options options;
        options.env["ORVOAI_RAVIK_URL"] = "";
        options.env["ORVO_SEARCH_DDG_URL"] = "http://search.test:" + std::to_string(web->port());
        orvo = std::make_unique<orvo::test::OrvoProcess>(options);
        ASSERT_TRUE(orvo->running()) << orvo->error();
        auto created = orvo::test::add_compatible_provider(*orvo, vendor.url("/v1"), "sk-research");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200) << created->body;
    }
    // This body runs before the members are destroyed, so verifiers still waiting are let go
    // before the vendor is torn down. Without it they could keep their requests open for up to 120
    // seconds.
    ~World() { hold.release(); }
};

// Runs two chats in one program, the first declined at its plan and the second carried to the end.
// The expected numbers follow from the script: three angles with two results each give six
// results, five different pages and five claims. Three claims are verified, two of them confirmed
// and page 2's killed.
void research_in_private_network() {
    World world;
    ASSERT_NO_FATAL_FAILURE(world.start());
    const Site& site = world.site;
    auto& orvo = *world.orvo;
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    // Cancelled at the plan: nothing is researched and no run folder stays.
    const Chat cancelled = research_chat(ws, "research-cancel", "Cancel");
    ASSERT_FALSE(cancelled.ask.is_null()) << orvo.output();
    EXPECT_TRUE(cancelled.tool_result.value("result", "").starts_with(
        "Research not started. I was going to cover: angle 0, angle 1, angle 2."))
        << cancelled.tool_result.dump();
    // Passes when the folder is missing as well as when it exists but is empty.
    EXPECT_FALSE(fs::exists(orvo.home() / "research") && !fs::is_empty(orvo.home() / "research"));

    const Chat chat = research_chat(ws, "research-e2e", "Start research");
    ws.close();
    const json& ask = chat.ask;
    const json& tool_result = chat.tool_result;
    const auto& started = chat.started;
    const auto& progress = chat.progress;

    // The plan came first, as a question with its three buttons.
    ASSERT_FALSE(ask.is_null());
    // Only valid after the null check above, because a const null value cannot be indexed by key.
    const json ask_data = ask["data"];
    EXPECT_TRUE(ask_data.value("prompt", "").starts_with(std::string("I'll research \"") + kQuestion +
                                                          "\" across 3 angles at **quick** depth \u2014 "))
        << ask.dump();
    EXPECT_EQ(ask_data["widgets"],
              json::parse(R"([{"options":["Start research","Refine the plan","Cancel"],"type":"buttons"}])"));

    // The run folder.
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(orvo.home() / "research")) runs.push_back(e.path());
    // Exactly one folder, although two chats ran: the declined one must not have left any.
    ASSERT_EQ(runs.size(), 1u);
    const fs::path dir = runs[0];
    EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("research-[0-9a-f]{32}"))) << dir;
    // Only the owner reads what was researched.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(orvo.home() / "research"), fs::perms::owner_all);
    EXPECT_EQ(mode(dir), fs::perms::owner_all);
    // Folders must have mode 0700 and files 0600, at every depth of the run folder.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(mode(e.path()), e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
            << e.path();
    const json meta = read_json(dir / "meta.json");
    EXPECT_EQ(meta["status"], "completed") << meta.dump();
    EXPECT_TRUE(meta["completed_at"].is_number_integer()) << meta.dump();
    EXPECT_EQ(read_json(dir / "scope.json")["angles"].size(), 3u);
    EXPECT_EQ(read_json(dir / "search.json").size(), 3u);
    const json plan = read_json(dir / "fetch_plan.json");
    // The searches return pages 1 and 2, 3 and 4, 5 and 1. That makes five pages to fetch and one
    // repeat of page 1 to drop.
    ASSERT_EQ(plan["fetch"].size(), 5u) << plan.dump();
    ASSERT_EQ(plan["dropped"].size(), 1u) << plan.dump();
    EXPECT_EQ(plan["dropped"][0]["reason"], "duplicate");
    EXPECT_EQ(plan["dropped"][0]["url"], site.page(1));
    // The first page goes to whichever angle found it first; the other's find is the duplicate.
    json taker;
    for (const auto& f : plan["fetch"])
        if (f["url"] == site.page(1)) taker = f["angle"];
    EXPECT_EQ(plan["dropped"][0]["dup_of"], taker);
    const json claims = read_json(dir / "claims.json");
    EXPECT_EQ(claims.size(), 5u);
    // Each page gives a single claim and all five carry the id 0, so the id alone does not tell
    // claims of different pages apart.
    for (const auto& c : claims) EXPECT_EQ(c["id"], 0);
    EXPECT_LE(read_json(dir / "verdicts.json").size(), 3u);
    const json stored = read_json(dir / "report.json");
    EXPECT_EQ(stored["question"], kQuestion);
    EXPECT_FALSE(stored.contains("confirmed"));

    // The report cites the pages it read, and each one's text is kept.
    const std::string md = orvo::test::read_file(dir / "report.md");
    EXPECT_TRUE(md.starts_with(std::string("# Research: ") + kQuestion + "\n\nThe tide turns on the hour.\n")) << md;
    // Vote 0-3 means that none of the three verifiers upheld the claim.
    EXPECT_NE(md.find("## Refuted (for transparency)\n- FALSE claim (" + site.page(2) + ", vote 0-3)\n"), std::string::npos)
        << md;
    // The counts are those of the script: of five claims three were verified, and two confirmed
    // plus one killed make up the three. The single finding is the one the synthesis returns.
    EXPECT_TRUE(md.ends_with("_3 angles \u00B7 5 sources \u00B7 5 claims \u2192 3 verified, 2 confirmed, 1 killed, 0 "
                             "unverified \u00B7 1 findings_\n"))
        << md;
    const std::string cited = between(md, "\nSources: ", "\n");
    EXPECT_FALSE(cited.empty()) << md;
    std::set<std::string> read_pages;
    for (const auto& e : fs::directory_iterator(dir / "sources")) {
        const std::string text = orvo::test::read_file(e.path());
        const std::string url = between(text, "URL: ", "\n");
        read_pages.insert(url);
        // The last character of an address is its page number, so ".../p4" gives 4. A file without
        // an address gives 0, and since no page carries "harbour-fact-0" the check below then
        // fails.
        const int i = url.empty() ? 0 : url.back() - '0';
        EXPECT_NE(text.find(Site::marker(i)), std::string::npos) << e.path() << "\n" << text;
    }
    EXPECT_EQ(read_pages.size(), 5u);
    // Together with the size of five, this shows that the set holds exactly the five pages and
    // nothing else.
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(read_pages.count(site.page(i))) << site.page(i);
    std::set<std::string> listed;
    for (const auto& s : stored["sources"]) listed.insert(s.value("url", ""));
    EXPECT_EQ(listed, read_pages) << stored.dump();
    std::istringstream sources(cited);
    // Splits the list at commas and strips the leading spaces, so "a, b" gives "a" and "b". An
    // empty piece would fail, as it is no page that was read.
    for (std::string one; std::getline(sources, one, ',');) {
        while (one.starts_with(" ")) one.erase(0, 1);
        EXPECT_TRUE(read_pages.count(one)) << "cited but not read: " << one;
    }
    std::vector<fs::path> copies;
    // The report is also kept under files, as a name followed by eight hex digits, and must equal
    // report.md byte for byte.
    for (const auto& e : fs::directory_iterator(orvo.home() / "files"))
        if (e.is_regular_file()) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(copies);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex("[a-z0-9-]+-[0-9a-f]{8}\\.md"))) << copies[0];
    EXPECT_EQ(orvo::test::read_file(copies[0]), md);

    // What the chat received: the report as the tool's answer, the
    // sub-agents as they started and the run's progress by phase.
    EXPECT_EQ(tool_result.value("result", ""), md) << tool_result.dump();
    EXPECT_EQ(chat.streamed, "Here is the report.");
    const json summary = tool_result.value("payload", json::object());
    EXPECT_EQ(summary["kind"], "research_summary") << tool_result.dump();
    EXPECT_EQ(summary["question"], kQuestion);
    EXPECT_EQ(summary["sources_read"], 5);
    EXPECT_EQ(summary["results_found"], 6);
    EXPECT_EQ(summary["claims_verified"], 3);
    std::set<std::string> tasks(started.begin(), started.end());
    // The scope step runs without being announced to the chat as a sub-agent.
    EXPECT_FALSE(tasks.count("scope"));
    for (const char* t : {"search-0", "search-1", "search-2", "synth"}) EXPECT_TRUE(tasks.count(t)) << t;
    // One task for each page fetched; the dropped repeat of page 1 gets none.
    EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(),
                            [](const std::string& t) { return std::regex_match(t, std::regex("fetch-[0-9a-f]{16}")); }),
              5);
    // Three verified claims with three verifiers each make nine different tasks.
    EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(), [](const std::string& t) { return t.starts_with("verify-"); }), 9);
    std::vector<std::string> phases;
    for (const auto& p : progress) {
        EXPECT_EQ(p["depth"], "quick") << p.dump();
        const std::string phase = p.value("phase", "");
        // Runs of the same phase shrink to one entry: searching, searching, reading becomes
        // searching, reading. The check below asks only that each phase occurred, not in which
        // order.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    for (const char* ph : {"searching", "reading", "verifying", "writing"})
        EXPECT_NE(std::find(phases.begin(), phases.end(), ph), phases.end()) << ph;
    ASSERT_TRUE(orvo.stop());
}

// Cancelling the chat while the claims are being verified ends the run
// "cancelled", with no report.
void cancelled_in_private_network() {
    World world;
    ASSERT_NO_FATAL_FAILURE(world.start());
    // Set before the chat starts, so no verifier can have been answered yet.
    world.hold.on = true;
    auto& orvo = *world.orvo;
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    bool cancel_sent = false;
    std::vector<std::string> types;
    research_chat(ws, "research-stop", "Start research", [&](const json& f) {
        types.push_back(f.value("type", ""));
        // Several verifiers start, so the flag makes sure that only the first one triggers a
        // cancel. The hold keeps the run in this phase meanwhile.
        if (!cancel_sent && types.back() == "subagent_start" && f["data"].value("task_id", "").starts_with("verify-")) {
            cancel_sent = true;
            ws.send(json{{"type", "cancel"}, {"data", {{"session_id", "research-stop"}}}}.dump());
        }
    });
    ws.close();
    EXPECT_TRUE(cancel_sent);
    // The callback also gets the frame that ends the chat, so the last entry is that closing
    // frame.
    EXPECT_EQ(types.back(), "chat_cancelled") << ::testing::PrintToString(types);
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(orvo.home() / "research")) runs.push_back(e.path());
    ASSERT_EQ(runs.size(), 1u);
    const auto meta = runs[0] / "meta.json";
    // The status is polled because the file may change only after the chat's last frame. A file
    // caught half written parses to a discarded value, which counts as not yet there and is tried
    // again.
    EXPECT_TRUE(orvo::test::eventually([&] {
        auto m = json::parse(orvo::test::read_file(meta), nullptr, false);
        return m.is_object() && m.value("status", "") == "cancelled";
    }, 60s)) << orvo::test::read_file(meta);
    EXPECT_FALSE(fs::exists(runs[0] / "report.md"));
    EXPECT_FALSE(fs::exists(runs[0] / "report.json"));
    ASSERT_TRUE(orvo.stop());
}

TEST(ResearchProgram, CancelledChatCancelsTheResearch) {
    orvo::test::test_in_private_network(cancelled_in_private_network);
}

TEST(ResearchProgram, ChatRunsADeepResearchToACitedReport) {
    orvo::test::test_in_private_network(research_in_private_network);
}

}  // namespace
}  // namespace orvo::server::test
