#pragma once
// The boundary between the program and its Evolution Data Server back end
// (the organizer store and the mail account sources), a module beside the
// executable (orvo-eds.so) loaded on the first call, so that a program that
// never reads a calendar, a contact or a mail account maps none of the data
// server's libraries (camel, soup, NSS, libdb, libphonenumber, …).
//
// Both sides are built from this header by the same compiler in the same
// build; kEdsModuleAbi guards against a module of another build. A program
// that links the back end's code itself (the tests) uses it without loading.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/mail_sources.h"
#include "platform/pim/pim_store.h"

namespace orvo::platform {

inline constexpr int kEdsModuleAbi = 2;
inline constexpr const char* kEdsModuleEntry = "orvo_eds_module_open";
inline constexpr const char* kEdsModuleFile = "orvo-eds.so";

// What the module offers: the functions of pim/eds_store.h and
// mail_sources.h, the session bus already checked by the program.
struct EdsModule {
    pim::PimResult<std::unique_ptr<pim::PimStore>> (*open_store)();
    pim::PimResult<std::string> (*itip_reply_text)(const std::string& event_ics, const std::string& address);
    std::expected<std::vector<MailAccountSource>, std::string> (*mail_accounts)();
    std::expected<std::string, std::string> (*mail_password)(const std::string& uid);
    std::expected<std::string, std::string> (*mail_access_token)(const std::string& uid);
};

// The module's entry: its table when `abi` is its own, else nullptr.
using EdsModuleOpen = const EdsModule* (*)(int abi);

// The table of the module file at `path`, or why it cannot be used. A
// loaded module stays loaded (GLib's types cannot be unloaded).
std::expected<const EdsModule*, Error> load_eds_module(const std::string& path);

// The process's back end, loaded on the first call: the linked-in one, else
// the module beside the executable (or in ../lib/orvo). The error reads
// "Evolution Data Server support is not available: <reason>".
std::expected<const EdsModule*, Error> eds_module();

}  // namespace orvo::platform

// Defined by the back end's code (eds/eds_entry.cpp).
extern "C" const orvo::platform::EdsModule* orvo_eds_module_open(int abi);
