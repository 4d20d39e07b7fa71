#include "platform/eds_module.h"

#include "platform/pim/eds_store.h"
#include "platform/program_module.h"
#include "platform/session_bus.h"

// Weak: only a program that links the back end's code has it.
#pragma weak orvo_eds_module_open

namespace orvo::platform {

std::expected<const EdsModule*, Error> load_eds_module(const std::string& path) {
    return program_module_table<EdsModule>(path, kEdsModuleEntry, kEdsModuleAbi);
}

std::expected<const EdsModule*, Error> eds_module() {
    static const auto once = linked_or_module_table(orvo_eds_module_open, kEdsModuleFile, kEdsModuleEntry,
                                                    kEdsModuleAbi, "Evolution Data Server support");
    return once;
}

namespace {

// The back end for a mail account call: never over a bus of GLib's starting.
std::expected<const EdsModule*, Error> mail_module() {
    if (auto missing = session_bus_missing()) return std::unexpected(Error::unavailable(*missing));
    return eds_module();
}

}  // namespace

std::expected<std::vector<MailAccountSource>, Error> desktop_mail_accounts_sources() {
    auto module = mail_module();
    if (!module) return std::unexpected(module.error());
    return (*module)->mail_accounts();
}

std::expected<std::string, Error> mail_source_password(const std::string& uid) {
    auto module = mail_module();
    if (!module) return std::unexpected(module.error());
    return (*module)->mail_password(uid);
}

std::expected<std::string, Error> mail_source_access_token(const std::string& uid) {
    auto module = mail_module();
    if (!module) return std::unexpected(module.error());
    return (*module)->mail_access_token(uid);
}

namespace pim {

PimResult<std::unique_ptr<PimStore>> open_eds_store() {
    auto module = eds_module();
    if (!module) return std::unexpected(module.error().message());
    return (*module)->open_store();
}

PimResult<std::string> itip_reply_text(const std::string& event_ics, const std::string& address) {
    auto module = eds_module();
    if (!module) return std::unexpected(module.error().message());
    return (*module)->itip_reply_text(event_ics, address);
}

}  // namespace pim

}  // namespace orvo::platform
