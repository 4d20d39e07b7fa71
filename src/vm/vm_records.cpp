#include "vm/vm_records.h"

#include <fmt/format.h>

#include "core/text.h"

namespace orvo::vm {

std::string debug_text(const VmState& state) {
    switch (state.kind) {
        case VmState::Kind::Stopped: return "Stopped";
        case VmState::Kind::Starting: return "Starting";
        case VmState::Kind::Running: return "Running";
        case VmState::Kind::Stopping: return "Stopping";
        case VmState::Kind::Failed: return "Failed(" + core::quote_for_message(state.failure) + ")";
    }
    return "Stopped";
}

std::string VmError::display() const {
    switch (kind) {
        case Kind::NotRunning: return "VM not running";
        case Kind::AlreadyRunning: return "VM already running";
        case Kind::BootTimeout: return fmt::format("VM boot timed out after {}s", number);
        case Kind::GuestNotConnected: return "guest daemon not connected";
        case Kind::RpcTimeout: return fmt::format("RPC request timed out: {} ({}s)", text, number);
        case Kind::RpcError: return "RPC error from guest: " + text;
        case Kind::ProtocolError: return "wire protocol error: " + text;
        case Kind::MessageTooLarge: return fmt::format("message too large: {} bytes (max {})", number, limit);
        case Kind::ProcessNotFound: return fmt::format("process {} not found in VM", text);
        case Kind::FileTransfer: return "file transfer failed: " + text;
        case Kind::FileNotFound: return "file not found in VM: " + text;
        case Kind::PlatformNotSupported: return "platform not supported: " + text;
        case Kind::HelperCompilation: return "Swift helper compilation failed: " + text;
        case Kind::ImageNotFound: return "VM image not found: " + text;
        case Kind::Io:
        case Kind::Json: return text;
    }
    return text;
}

}  // namespace orvo::vm
