#pragma once
// A "chat" frame from the interface: take images named in the prompt, mask
// a typed secret, work out the session key, and either store a stop phrase
// for the conversation's running run (server/chat/running_stop.h), hand a
// message that mentions other agents to them, or queue the message
// (server/chat/chat_queue.h) and start its chat run on the "main" lane. The
// frame is acknowledged ("chat_ack") before anything else is sent for it,
// and for a message that goes on only once it is stored; a message that
// cannot be stored gets "chat_error" instead and goes no further. A paused
// agent is woken once the message is acknowledged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "server/chat/chat_install_code.h"
#include "server/chat/chat_run.h"
#include "server/chat/session_commands.h"

namespace orvo::server {

// What a chat or rewrite frame reaches: the one run starter (with the store,
// hub, sessions, run registry, loaded agents and plugins it reads as well),
// the slash commands' parts, the install services an install code is
// taken with, and the cloud and gateway addresses of attachments.
struct ChatDispatchParts {
    RunStarter runs;
    SessionCommandParts commands;
    InstallServicesSource install_services;
    std::string cloud_api_url;
    std::string ravik_url;
};

// Where a chat message comes from; every caller names it. Only a message
// typed in the interface (the local user's own window) has image paths in
// its prompt read from this machine and runs with the user's rights; one
// relayed from a channel or the cloud keeps its words as words and runs
// with the Comm origin.
enum class ChatSource : std::uint8_t { interface, channel, cloud };

// `frame` is the whole parsed frame; its "data" member holds the message.
void dispatch_chat(const ChatDispatchParts& parts, const nlohmann::json& frame, ChatSource source);

// A "rewrite" frame ({"message_id", "data": {"session_id", "agent_id",
// "channel", "working_folder"}}, read with a chat frame's defaults): the conversation was
// edited and its last message, the user's, is answered again by a run with
// an empty prompt, which stores no new user message. A conversation whose
// last stored message is not the user's is answered with "chat_error"
// "nothing to answer".
void dispatch_rewrite(const ChatDispatchParts& parts, const nlohmann::json& frame);

// The images a prompt names by file path, and the prompt left for the model.
struct PromptImages {
    std::string prompt;
    std::vector<ai::ImageContent> images;
};

// Each white-space separated word of the prompt that names a png, jpg,
// jpeg, gif, bmp, webp or tiff file that read_prompt_image_file allows
// (server/prompt_image_file.h) becomes an image; the words
// taken are removed and the text is tidied line by line ("What's in this
// image?" when nothing is left). With no image taken the prompt is kept
// exactly as it is.
PromptImages take_prompt_images(std::string_view prompt);

}  // namespace orvo::server
