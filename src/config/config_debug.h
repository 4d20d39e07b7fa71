#pragma once
// The configuration record for logs and test failures, with every secret
// field (the access secret, the CSRF secret, the mail password, the OAuth
// client secrets) shown as "<redacted>" when it is set.
#include <string>

#include "config/config.h"

namespace orvo::config {

std::string debug_string(const Config& config);

}  // namespace orvo::config
