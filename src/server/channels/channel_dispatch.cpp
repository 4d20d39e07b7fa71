/*
 * Turns buffered channel lines into an agent's prompt and words the notes that tell it whether it
 * answers beside others or leads them. channel_prompt passes each text through replace_mentions,
 * and both notes list names through join. Nothing is kept between calls.
 */
#include "server/channels/channel_dispatch.h"

#include "server/channels/inbound_texts.h"

namespace orvo::server {

namespace {

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

std::string replace_mentions(std::string_view text, const std::map<std::string, std::string, std::less<>>& names) {
    std::string out;
    std::size_t last = 0;
    for (const auto& t : mention_tokens(text)) {
        // Token bounds are byte offsets into the text, and the copying relies on them coming in
        // order. For a token at 3 to 8, bytes 0 to 3 are copied, the name is added and last
        // becomes 8. An unknown id leaves last alone, so its token goes out unchanged with the
        // next copy.
        auto it = names.find(t.id);
        if (it == names.end()) continue;
        out.append(text.substr(last, t.begin - last));
        out += "@" + it->second;
        last = t.end;
    }
    out.append(text.substr(last));
    return out;
}

std::string channel_prompt(const std::deque<BufferedLine>& lines, std::string_view message_text,
                           const std::map<std::string, std::string, std::less<>>& names) {
    if (lines.empty()) return replace_mentions(message_text, names);
    // A single line goes without its label; message_text is used only when the buffer is empty.
    if (lines.size() == 1) return replace_mentions(lines.front().text, names);
    std::string out;
    for (const auto& line : lines) out += line.label + ": " + replace_mentions(line.text, names) + "\n";
    return out;
}

std::string multi_agent_note(std::string_view self, const std::vector<std::string>& all_names) {
    std::vector<std::string> others;
    for (const auto& n : all_names) {
        // The note needs both lists: for "Ann" among Ann, Bob and Cy, the first names all three
        // and the second Bob and Cy.
        if (n != self) others.push_back(n);
    }
    return "You are \"" + std::string(self) + "\". This message was sent to several agents at once (" + join(all_names) +
           "), and a SEPARATE copy was delivered to each of them \xE2\x80\x94 so even if it says \"each of you\", \"all "
           "of you\", or lists names, answer ONLY about yourself, in the first person. The other agents (" +
           join(others) +
           ") are replying on their own; do NOT speak for them, introduce them, quote them, or describe their roles. "
           "The platform places your reply next to theirs automatically.";
}

std::string lead_note(const std::vector<std::string>& collaborator_names) {
    // The fallback keeps front() from being called on an empty vector, which is undefined.
    const std::string first = collaborator_names.empty() ? std::string("the peer") : collaborator_names.front();
    return "You are the lead for this request. The user asked you to work together with " + join(collaborator_names) +
           " to produce ONE combined result. They are NOT replying here on their own \xE2\x80\x94 consult a peer when "
           "you need their expertise by calling agent(resource: \"registry\", action: \"delegate\", name: \"" +
           first + "\", prompt: \"<what you need from them>\") \xE2\x80\x94 then write a single integrated answer "
           "yourself.";
}

}  // namespace orvo::server
