/*
 * Declares a transport that stands in for a real one behind comm::CommPlugin, with the records it
 * keeps of each call. The code under test uses the overrides, and the test uses the plain setters
 * and getters on the same object. State that changes after construction is guarded by one mutex.
 */
#pragma once
// A comm transport for tests: it records what is sent, every typing change
// and every upload, answers the conversation lookups from a table, and is
// connected or not as the test says.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/comm_plugin.h"

namespace orvo::test {

// One send_typing call as it was made, in call order within typing().
struct TypingCall {
    std::string conversation_id;
    bool typing = false;
    // Kept as passed: no status and an empty status compare as different.
    std::optional<std::string> status;
    // Compares all three fields, so a test can check typing() against a whole expected list.
    bool operator==(const TypingCall&) const = default;
};

// One upload with its full content, so a test can compare the bytes and not just the size.
struct UploadCall {
    std::string filename;
    std::string mime_type;
    std::string bytes;
};

class RecordingCommPlugin final : public comm::CommPlugin {
public:
    explicit RecordingCommPlugin(std::string name = "test-transport") : name_(std::move(name)) {}

    // The view points into name_, which is not changed after construction, so it needs no lock but
    // must not outlive the plugin.
    std::string_view name() const override { return name_; }
    std::string_view version() const override { return "0.0.1"; }
    comm::CommResult<void> connect(comm::ConnectionSettings settings) override;
    comm::CommResult<void> disconnect() override;
    bool is_connected() const override;
    comm::CommResult<void> send(comm::CommMessage message) override;
    // Succeeds without recording anything, as do unsubscribe and the agent registration calls
    // below.
    comm::CommResult<void> subscribe(std::string_view) override { return {}; }
    comm::CommResult<void> unsubscribe(std::string_view) override { return {}; }
    comm::CommResult<comm::Attachment> upload_attachment(std::string_view filename, std::string_view mime_type,
                                                         std::string bytes) override;
    comm::CommResult<void> register_agent(std::string_view, std::size_t) override { return {}; }
    comm::CommResult<void> deregister_agent(std::string_view) override { return {}; }
    void set_message_handler(comm::MessageHandler handler) override;
    std::optional<std::string> agent_slug_for_conversation(std::string_view conversation_id) override;
    std::optional<std::string> agent_id_for_conversation(std::string_view conversation_id) override;
    std::optional<std::string> kinn_id_for_conversation(std::string_view conversation_id) override;
    comm::CommResult<void> send_typing(std::string_view conversation_id, bool typing,
                                       std::optional<std::string> status) override;

    void set_connected(bool connected);
    // The lookup answers, by conversation id.
    void set_agent_slug(std::string conversation_id, std::string slug);
    void set_agent_id(std::string conversation_id, std::string id);
    void set_kinn_id(std::string conversation_id, std::string kinn_id);
    // The next send fails with this text.
    void fail_next_send(std::string text);

    std::vector<comm::CommMessage> sent() const;
    // When each of sent() was taken, on the steady clock.
    std::vector<std::chrono::steady_clock::time_point> sent_at() const;
    std::vector<TypingCall> typing() const;
    std::vector<UploadCall> uploads() const;
    comm::MessageHandler handler() const;
    std::size_t disconnects() const;

private:
    std::string name_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mu_;
    bool connected_ = false;
    // Set while a failure is waiting for the next send, and empty otherwise.
    std::optional<std::string> fail_next_;
    std::vector<comm::CommMessage> sent_;
    // Grows in step with sent_, one time for each recorded message.
    std::vector<std::chrono::steady_clock::time_point> sent_at_;
    std::vector<TypingCall> typing_;
    std::vector<UploadCall> uploads_;
    // std::less<> lets the lookups search with a string_view without building a string first. The
    // same holds for the two maps below.
    std::map<std::string, std::string, std::less<>> slugs_;
    std::map<std::string, std::string, std::less<>> ids_;
    std::map<std::string, std::string, std::less<>> kinn_ids_;
    comm::MessageHandler handler_;
    std::size_t disconnects_ = 0;
};

}  // namespace orvo::test
