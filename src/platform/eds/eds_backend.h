#pragma once
// The Evolution Data Server back end's own functions, behind the module's
// table (eds_entry.cpp); the program reaches them through eds_module.h.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/mail_sources.h"
#include "platform/pim/pim_store.h"

namespace orvo::platform::eds {

pim::PimResult<std::unique_ptr<pim::PimStore>> open_eds_store();
pim::PimResult<std::string> itip_reply_text(const std::string& event_ics, const std::string& address);

// As their namesakes in mail_sources.h; the caller has checked that the
// session bus is there.
std::expected<std::vector<MailAccountSource>, std::string> desktop_mail_accounts_sources();
std::expected<std::string, std::string> mail_source_password(const std::string& uid);
std::expected<std::string, std::string> mail_source_access_token(const std::string& uid);

}  // namespace orvo::platform::eds
