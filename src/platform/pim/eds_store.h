#pragma once
// The desktop's calendars, task lists and address books through Evolution
// Data Server (its source registry, calendar and address-book factories on
// the session bus). Each call connects to the collection it needs.
//
//   auto store = platform::pim::open_eds_store();
//   if (!store) return not_available(store.error());
#include <memory>
#include <string>

#include "platform/pim/pim_store.h"

namespace orvo::platform::pim {

// The store over the session bus's source registry; the reason when the
// registry cannot be reached.
PimResult<std::unique_ptr<PimStore>> open_eds_store();

// The iTIP REPLY (METHOD:REPLY) telling an event's organizer the answer of
// the attendee `address` (any case, "mailto:" or not): the event with a
// fresh DTSTAMP and, of its attendees, that one only. `event_ics` is one
// VEVENT as iCalendar text; an error when it does not read or the address
// is not among its attendees.
PimResult<std::string> itip_reply_text(const std::string& event_ics, const std::string& address);

}  // namespace orvo::platform::pim
