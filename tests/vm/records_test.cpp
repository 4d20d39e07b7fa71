// The VM records' display and debug texts, which the tool shows verbatim.
#include "vm/vm_records.h"

#include <gtest/gtest.h>

namespace orvo::vm {
namespace {

TEST(VmRecords, ErrorTexts) {
    using K = VmError::Kind;
    // Kinds without a detail have a fixed text, and most others put a prefix before theirs. Json
    // is the exception: its detail is shown alone. The time-outs carry seconds, and too_large
    // takes the actual size first and the limit second.
    const std::pair<VmError, std::string> cases[] = {
        {VmError::of(K::NotRunning), "VM not running"},
        {VmError::of(K::AlreadyRunning), "VM already running"},
        {VmError::boot_timeout(120), "VM boot timed out after 120s"},
        {VmError::of(K::GuestNotConnected), "guest daemon not connected"},
        {VmError::rpc_timeout("spawn", 30), "RPC request timed out: spawn (30s)"},
        {VmError::of(K::RpcError, "unknown error"), "RPC error from guest: unknown error"},
        {VmError::of(K::ProtocolError, "bad"), "wire protocol error: bad"},
        {VmError::too_large(70000000, 67108864), "message too large: 70000000 bytes (max 67108864)"},
        {VmError::of(K::ProcessNotFound, "p1"), "process p1 not found in VM"},
        {VmError::of(K::FileTransfer, "x"), "file transfer failed: x"},
        {VmError::of(K::FileNotFound, "/a"), "file not found in VM: /a"},
        {VmError::of(K::PlatformNotSupported, "qemu-system-x86_64 is not installed"),
         "platform not supported: qemu-system-x86_64 is not installed"},
        {VmError::of(K::HelperCompilation, "y"), "Swift helper compilation failed: y"},
        {VmError::of(K::ImageNotFound, "z"), "VM image not found: z"},
        {VmError::of(K::Json, "missing field `path`"), "missing field `path`"},
    };
    // Whole texts are compared, so a changed space or bracket fails as well.
    for (const auto& [err, text] : cases) EXPECT_EQ(err.display(), text);
}

TEST(VmRecords, StateDebugTexts) {
    EXPECT_EQ(debug_text({VmState::Kind::Stopped, {}}), "Stopped");
    EXPECT_EQ(debug_text({VmState::Kind::Starting, {}}), "Starting");
    EXPECT_EQ(debug_text({VmState::Kind::Running, {}}), "Running");
    EXPECT_EQ(debug_text({VmState::Kind::Stopping, {}}), "Stopping");
    // Failed is the one state that shows its reason, in quotes; the others give just their name.
    EXPECT_EQ(debug_text(VmState::failed("event channel closed")), "Failed(\"event channel closed\")");
    EXPECT_EQ(debug_text(VmState::failed("a\"b\\c\nd\te\x1b")), "Failed(\"a\\\"b\\\\c\\nd\\te\\u{1b}\")");
}

}  // namespace
}  // namespace orvo::vm
