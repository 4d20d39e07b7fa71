/*
 * A transport that keeps in memory what the code under test hands it and returns it to the test.
 * The two may run on different threads, so each method here holds mu_ for its whole body and the
 * getters return copies, not references into guarded state. The setters decide what later calls
 * answer: three maps feed the conversation lookups, and fail_next_ turns one send into an error.
 */
#include "support/recording_comm_plugin.h"

namespace orvo::test {

comm::CommResult<void> RecordingCommPlugin::connect(comm::ConnectionSettings) {
    std::lock_guard lk(mu_);
    connected_ = true;
    return {};
}

comm::CommResult<void> RecordingCommPlugin::disconnect() {
    std::lock_guard lk(mu_);
    connected_ = false;
    // Counts calls, not changes of state: a second disconnect in a row counts again, while
    // set_connected(false) does not count.
    ++disconnects_;
    return {};
}

bool RecordingCommPlugin::is_connected() const {
    std::lock_guard lk(mu_);
    return connected_;
}

// Does not look at connected_, so a message sent while disconnected is recorded too.
comm::CommResult<void> RecordingCommPlugin::send(comm::CommMessage message) {
    std::lock_guard lk(mu_);
    if (fail_next_) {
        auto text = std::move(*fail_next_);
        // The failure is used up by this one send. The failed message is not recorded in sent_ or
        // sent_at_.
        fail_next_.reset();
        return std::unexpected(comm::CommError::other(std::move(text)));
    }
    sent_.push_back(std::move(message));
    // Appended under the same lock as the message, so entry i of sent_at_ belongs to entry i of
    // sent_.
    sent_at_.push_back(std::chrono::steady_clock::now());
    return {};
}

comm::CommResult<comm::Attachment> RecordingCommPlugin::upload_attachment(std::string_view filename,
                                                                          std::string_view mime_type,
                                                                          std::string bytes) {
    std::lock_guard lk(mu_);
    comm::Attachment a;
    // Uploads are only ever appended, so the ids are unique and count from one: the first is
    // "file-1", the second "file-2".
    a.file_id = "file-" + std::to_string(uploads_.size() + 1);
    a.filename = std::string(filename);
    a.mime_type = std::string(mime_type);
    // The size must be read before bytes is moved into uploads_ below.
    a.size = bytes.size();
    a.url = "https://files.invalid/" + a.file_id;
    uploads_.push_back({std::string(filename), std::string(mime_type), std::move(bytes)});
    return a;
}

void RecordingCommPlugin::set_message_handler(comm::MessageHandler handler) {
    std::lock_guard lk(mu_);
    handler_ = std::move(handler);
}

std::optional<std::string> RecordingCommPlugin::agent_slug_for_conversation(std::string_view conversation_id) {
    std::lock_guard lk(mu_);
    auto it = slugs_.find(conversation_id);
    if (it == slugs_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> RecordingCommPlugin::agent_id_for_conversation(std::string_view conversation_id) {
    std::lock_guard lk(mu_);
    auto it = ids_.find(conversation_id);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

comm::CommResult<void> RecordingCommPlugin::send_typing(std::string_view conversation_id, bool typing,
                                                        std::optional<std::string> status) {
    std::lock_guard lk(mu_);
    typing_.push_back({std::string(conversation_id), typing, std::move(status)});
    return {};
}

void RecordingCommPlugin::set_connected(bool connected) {
    std::lock_guard lk(mu_);
    connected_ = connected;
}

void RecordingCommPlugin::set_agent_slug(std::string conversation_id, std::string slug) {
    std::lock_guard lk(mu_);
    slugs_[std::move(conversation_id)] = std::move(slug);
}

void RecordingCommPlugin::set_agent_id(std::string conversation_id, std::string id) {
    std::lock_guard lk(mu_);
    ids_[std::move(conversation_id)] = std::move(id);
}

std::optional<std::string> RecordingCommPlugin::kinn_id_for_conversation(std::string_view conversation_id) {
    std::lock_guard lk(mu_);
    auto it = kinn_ids_.find(conversation_id);
    if (it == kinn_ids_.end()) return std::nullopt;
    return it->second;
}

void RecordingCommPlugin::set_kinn_id(std::string conversation_id, std::string kinn_id) {
    std::lock_guard lk(mu_);
    kinn_ids_[std::move(conversation_id)] = std::move(kinn_id);
}

void RecordingCommPlugin::fail_next_send(std::string text) {
    std::lock_guard lk(mu_);
    // A second call before the next send replaces the text; it does not queue another failure.
    fail_next_ = std::move(text);
}

// Locks separately from sent(), so a send between the two calls leaves one copy longer than the
// other.
std::vector<std::chrono::steady_clock::time_point> RecordingCommPlugin::sent_at() const {
    std::lock_guard lk(mu_);
    return sent_at_;
}

std::vector<comm::CommMessage> RecordingCommPlugin::sent() const {
    std::lock_guard lk(mu_);
    return sent_;
}

std::vector<TypingCall> RecordingCommPlugin::typing() const {
    std::lock_guard lk(mu_);
    return typing_;
}

std::vector<UploadCall> RecordingCommPlugin::uploads() const {
    std::lock_guard lk(mu_);
    return uploads_;
}

// The test calls the copy after mu_ is released. The mutex is not recursive, so a handler run
// under it would deadlock on calling send() or another locking method.
comm::MessageHandler RecordingCommPlugin::handler() const {
    std::lock_guard lk(mu_);
    return handler_;
}

std::size_t RecordingCommPlugin::disconnects() const {
    std::lock_guard lk(mu_);
    return disconnects_;
}

}  // namespace orvo::test
