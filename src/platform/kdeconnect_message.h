#pragma once
// KDE Connect's message record as its daemon sends it over D-Bus, a struct
// "(isa(s)xiixixa(xsss))": event, body, addresses, date, type, read,
// thread, id, SIM, attachments. Not for use outside src/platform.
#include <optional>

#include <gio/gio.h>

#include "platform/kdeconnect.h"

namespace orvo::platform {

// The message in `value` (the record, or a variant holding it); none when
// it is not of that form. Later members a newer daemon adds are ignored.
std::optional<PhoneMessage> read_phone_message(GVariant* value);

}  // namespace orvo::platform
