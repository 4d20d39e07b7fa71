// Fifty clients writing chats and messages at once through the real server:
// no request fails with "database is locked", and every acknowledged write
// is found afterwards.
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_api_fixture.h"
#include "db/fts_index.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Runs the load with the search index in place, so a message write also does the work of the index
// triggers.
class ChatApiConcurrency : public ChatApiTest {
protected:
    void SetUp() override {
        ChatApiTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function. Without this check the code
        // would go on to use a store that may not have been opened.
        if (HasFatalFailure()) return;
        // As at start-up: the message search index and its triggers.
        auto r = db::check_fts_health(*store_);
        ASSERT_TRUE(r) << r.error().to_string();
    }
};

// What one client had acknowledged.
struct Acknowledged {
    std::vector<std::string> chats;    // titled "renamed"
    std::vector<std::string> deleted;  // gone, with their messages
    std::vector<std::string> edited;   // messages with content "edited"
};

TEST_F(ChatApiConcurrency, FiftyWritersGetNoLockErrorAndLoseNoAcknowledgedWrite) {
    // The latch and the slots are sized by this number. A client that succeeds throughout sends 12
    // x 6 requests plus 4 deletes, 76, so the run makes 3,800.
    constexpr int k_clients = 50;
    constexpr int k_rounds = 12;
    // Guards failures and requests, the two results that the clients share.
    std::mutex m;
    std::vector<std::string> failures;
    int requests = 0;
    // Sized before the threads start and never resized; a client writes only its own slot, so no
    // lock is needed.
    std::vector<Acknowledged> acked(k_clients);
    std::latch start(k_clients);

    auto client = [&](int c) {
        Acknowledged& mine = acked[static_cast<std::size_t>(c)];
        std::vector<std::string> failed;
        int sent = 0;
        // The answer when it is the expected one; otherwise noted as a failure.
        auto expect = [&](const RawResponse& res, int status, std::string_view what) {
            ++sent;
            if (res.status == status) return true;
            failed.push_back(std::string(what) + ": " + std::to_string(res.status) + " " + res.body);
            return false;
        };
        auto id_of = [](const RawResponse& res) {
            // Parses without exceptions, since one that escaped a thread would end the process.
            // Broken JSON is no object and gives an empty id.
            auto j = json::parse(res.body, nullptr, false);
            return j.is_object() && j.contains("id") && j["id"].is_string() ? j["id"].get<std::string>() : "";
        };
        // Holds the clients until the last one has arrived, so that their first writes really
        // meet.
        start.arrive_and_wait();
        for (int round = 0; round < k_rounds; ++round) {
            const std::string tag = std::to_string(c) + "-" + std::to_string(round);
            auto made = post("/chats", json{{"title", "new"}}.dump());
            // Without a chat id the rest of the round has nothing to work on.
            if (!expect(made, 200, "create chat")) continue;
            const std::string chat = id_of(made);

            auto sent_message = post("/chats/message", json{{"chatId", chat}, {"content", "hello " + tag}}.dump());
            std::string message = expect(sent_message, 200, "send message") ? id_of(sent_message) : "";

            // A message for a chat that does not exist is refused and stored nowhere.
            auto orphan = post("/chats/message", json{{"chatId", "missing-" + tag}, {"content", "lost"}}.dump());
            // Counted by hand because this answer is checked for its body as well as its status.
            ++sent;
            if (orphan.status != 404 || orphan.body != R"({"error":"not found"})") {
                failed.push_back("orphan message: " + std::to_string(orphan.status) + " " + orphan.body);
            }

            expect(put("/chats/" + chat, json{{"title", "renamed"}}.dump()), 200, "rename chat");
            // Order matters: after a refused send there is no id to edit, and only an acknowledged
            // edit is recorded.
            if (!message.empty() &&
                expect(post("/chats/messages/" + message + "/edit", json{{"content", "edited"}}.dump()), 200,
                       "edit message")) {
                mine.edited.push_back(message);
            }
            expect(get("/chats?limit=5"), 200, "list chats");
            // Deletes in rounds 2, 5, 8 and 11. A refused delete falls to the else branch, so the
            // chat is still expected to exist.
            if (round % 3 == 2 && expect(del("/chats/" + chat), 200, "delete chat")) {
                mine.deleted.push_back(chat);
                // The delete took the message along, so its edit must not be looked for later. The
                // comparison keeps an older entry in place when this round's edit failed.
                if (!mine.edited.empty() && mine.edited.back() == message) mine.edited.pop_back();
            } else {
                mine.chats.push_back(chat);
            }
        }
        // Merges once per client, after its last request, so the lock does not slow the clients
        // down while they compete.
        std::lock_guard lk(m);
        requests += sent;
        failures.insert(failures.end(), failed.begin(), failed.end());
    };

    std::vector<std::thread> threads;
    for (int c = 0; c < k_clients; ++c) threads.emplace_back(client, c);
    // Joining first makes the reads below free of races and keeps the locals alive that the
    // clients hold by reference.
    for (auto& t : threads) t.join();

    // The message is only evaluated when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << requests << " requests failed; first: "
                                  << failures.front();
    for (const auto& mine : acked) {
        // ASSERT stops at the first lost write instead of reporting hundreds.
        for (const auto& id : mine.chats) ASSERT_EQ(text("SELECT title FROM chats WHERE id = ?1", {id}), "renamed");
        for (const auto& id : mine.deleted) {
            ASSERT_EQ(count("SELECT COUNT(*) FROM chats WHERE id = ?1", {id}), 0);
            ASSERT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1", {id}), 0);
        }
        for (const auto& id : mine.edited) {
            ASSERT_EQ(text("SELECT content FROM chat_messages WHERE id = ?1", {id}), "edited");
        }
    }
    // The orphan messages used chat ids that start with "missing-"; a refused one must leave no
    // row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id LIKE 'missing-%'"), 0);
}

}  // namespace
}  // namespace orvo::server::test
