/*
 * Mails the answer to an invitation to its organizer, from the account whose address is the
 * attendee's. Each outcome comes back as one sentence for the reader, so a missing mail service,
 * an account error or a failed sending is reported as text with its reason.
 */
#include "tools/os/invitation_reply.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orvo::tools::os {

namespace {

// The sizes are compared first because std::equal would otherwise read past a shorter b. The casts
// matter because tolower is undefined for negative char values.
bool same_address(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string mail_invitation_reply(const MailAccounts& accounts, const InvitationReply& reply) {
    const auto not_sent = [&](const std::string& why) { return fmt::format("No reply was sent to {}: {}", reply.organizer, why); };
    if (!accounts) return not_sent("mail is not available in this build");
    auto list = accounts();
    if (!list) return not_sent(list.error().message());
    auto from = std::find_if(list->begin(), list->end(),
                             [&](const MailAccount& a) { return same_address(a.address, reply.attendee); });
    if (from == list->end()) return not_sent("no mail account has the address " + reply.attendee);
    // Only the exact word "accepted" counts; other values are worded as declined.
    const bool accepted = reply.status == "accepted";
    net::MailMessage message;
    message.to = {reply.organizer};
    message.subject = fmt::format("{}: {}", accepted ? "Accepted" : "Declined", reply.title);
    message.body = fmt::format("{} has {} the invitation to {}.", reply.attendee, accepted ? "accepted" : "declined",
                               reply.title);
    // Carries the calendar data along with the readable body, marked with the iTIP method REPLY.
    message.calendar = net::CalendarPart{reply.itip, "REPLY"};
    if (auto sent = send_from(*from, std::move(message)); !sent) return not_sent(sent.error().message());
    return "Reply sent to " + reply.organizer;
}

}  // namespace orvo::tools::os
