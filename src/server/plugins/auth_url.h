#pragma once
// The authorization URL of a login command's output (qapp/auth/auth_url.h).
#include "qapp/auth/auth_url.h"

namespace orvo::server {

using qapp::extract_auth_url;
using qapp::has_pending_auth_url;

}  // namespace orvo::server
