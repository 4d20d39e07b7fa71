#pragma once
// The sign-in failure test of plugin output (qapp/auth/auth_failure.h), as the
// channel and watch bridges use it on the tail of a plugin's error stream.
#include "qapp/auth/auth_failure.h"

namespace orvo::agent {

using qapp::is_auth_failure;

}  // namespace orvo::agent
