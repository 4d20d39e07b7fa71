#pragma once
// The answer to a meeting invitation, mailed to its organizer: the iTIP
// REPLY as a text/calendar part beside a short text, sent from the user's
// mail account whose identity is the answering attendee's address. For
// calendars that leave telling the organizer to us (a local one).
//
//   const std::string line = mail_invitation_reply(accounts, {me, organizer, "Kickoff", "accepted", itip});
#include <string>

#include "tools/os/mail_resource.h"

namespace orvo::tools::os {

struct InvitationReply {
    std::string attendee;   // the user's address that answers
    std::string organizer;  // where the answer goes
    std::string title;      // the event's title, one line
    std::string status;     // "accepted" or "declined"
    std::string itip;       // the REPLY (iCalendar text)
};

// Sends the reply; the line the answer shows: "Reply sent to {organizer}",
// or "No reply was sent to {organizer}: {why}" (no mail account has the
// attendee's address, the accounts cannot be read, the server refused).
std::string mail_invitation_reply(const MailAccounts& accounts, const InvitationReply& reply);

}  // namespace orvo::tools::os
