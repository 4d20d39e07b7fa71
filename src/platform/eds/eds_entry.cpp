#include "platform/eds/eds_backend.h"
#include "platform/eds_module.h"

extern "C" __attribute__((visibility("default"))) const orvo::platform::EdsModule* orvo_eds_module_open(int abi) {
    namespace eds = orvo::platform::eds;
    static const orvo::platform::EdsModule table{eds::open_eds_store, eds::itip_reply_text,
                                                 eds::desktop_mail_accounts_sources, eds::mail_source_password,
                                                 eds::mail_source_access_token};
    return abi == orvo::platform::kEdsModuleAbi ? &table : nullptr;
}
