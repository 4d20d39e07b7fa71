#pragma once
// The refusal texts of the command safeguard, shared by its text rules and
// its rules over parsed words.
#include <array>
#include <string>
#include <string_view>

namespace orvo::tools::os {

inline constexpr std::string_view kSudoRefusal =
    "BLOCKED: sudo is not permitted. Orvo must never run commands with elevated privileges. This is a hard safety "
    "limit that cannot be overridden. If you need root access, run the command manually in a terminal";

inline constexpr std::string_view kSuRefusal =
    "BLOCKED: su is not permitted. Orvo must never run commands as another user. This is a hard safety limit that "
    "cannot be overridden";

inline constexpr std::string_view kRootDeletionReason =
    "cannot delete root filesystem — this would destroy the operating system";
inline constexpr std::string_view kDdReason = "cannot write to block devices with dd — this could destroy disk data";
inline constexpr std::string_view kForkBombReason = "fork bomb detected — this would crash the system";
inline constexpr std::string_view kDeviceReason =
    "cannot write to device files — this could damage hardware or corrupt data";
// What a shell or interpreter reads from a pipe, or a command word made by an
// expansion, is not known before it runs.
inline constexpr std::string_view kUncheckedReason =
    "cannot run commands that cannot be checked before they run (a shell or interpreter fed from a pipe, or a command "
    "name made by an expansion)";

struct DiskTool {
    std::string_view word;
    std::string_view reason;
};
inline constexpr std::array<DiskTool, 5> kDiskTools = {{
    {"mkfs", "cannot format filesystems"},
    {"fdisk", "cannot modify disk partition tables"},
    {"gdisk", "cannot modify GPT partition tables"},
    {"parted", "cannot modify disk partitions"},
    {"wipefs", "cannot wipe filesystem signatures"},
}};

// "BLOCKED: {reason}. This is a hard safety limit that cannot be overridden.
// If you need to perform this operation, do it manually in a terminal".
std::string hard_refusal(std::string_view reason);

// A device path that no rule minds writing to: /dev/null, /dev/stdout,
// /dev/stderr (and whatever starts with them).
bool is_harmless_device(std::string_view path);

}  // namespace orvo::tools::os
