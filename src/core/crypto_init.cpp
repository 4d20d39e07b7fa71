// OpenSSL frees its global state in an atexit handler unless the first
// initialisation in the process asks it not to. Our pool's tasks and the
// outbound WebSocket network thread are never joined, so they may still be
// inside OpenSSL while the process exits: a connection torn down then frees
// its TLS context, a task hashes a text. After that handler they would use
// freed state, or every call would fail (sha256 aborts the process). So
// OpenSSL is kept until the process is gone, as the runtime and the log are.
//
// This runs before main, ahead of any use. It is an interface source of
// orvo_core (src/core/CMakeLists.txt), compiled into every program that links
// the core: as a member of the static library that nobody references it
// would never be linked.
#include <openssl/crypto.h>

namespace {
[[maybe_unused]] const bool openssl_kept_to_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace
