// Two stand-ins for the data server's module: one of another build (its
// entry refuses the program's version) and, built without ENTRY, one that
// has no entry at all.
#include "platform/eds_module.h"

#ifdef ENTRY
extern "C" __attribute__((visibility("default"))) const orvo::platform::EdsModule* orvo_eds_module_open(int) {
    return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int orvo_something_else() { return 0; }
#endif
