#pragma once
// The desktop's calendars, task lists and address books through Evolution
// Data Server (its source registry, calendar and address-book factories on
// the session bus). Each call connects to the collection it needs.
//
//   auto store = platform::pim::open_eds_store();
//   if (!store) return not_available(store.error());
#include <memory>

#include "platform/pim/pim_store.h"

namespace orvo::platform::pim {

// The store over the session bus's source registry; the reason when the
// registry cannot be reached.
PimResult<std::unique_ptr<PimStore>> open_eds_store();

}  // namespace orvo::platform::pim
