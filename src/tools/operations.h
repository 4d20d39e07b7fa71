#pragma once
// Side-effect operations of plugins (CRM, mail, ledger, ...) and the rule
// that turns an agent's operation policies into the policy of one
// operation; the part of a shell command that an "always" approval keeps.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvo::tools {

enum class OperationLevel : std::uint8_t { always = 0, approval = 1, blocked = 2 };

// "always", "approval", "blocked".
std::string_view operation_level_text(OperationLevel p);
std::optional<OperationLevel> parse_operation_level(std::string_view text);

// An agent's operation policies: per operation, and a default for the rest.
struct OperationPolicy {
    std::map<std::string, OperationLevel> operations;
    OperationLevel default_policy = OperationLevel::always;

    bool operator==(const OperationPolicy&) const = default;
};

// The 38 side-effect operations, in their listing order.
std::span<const std::string_view> side_effect_operations();
// The six critical (money-moving, signing) operations.
std::span<const std::string_view> critical_operations();

// A name of four or more dot-separated segments keeps its last three
// ("acme.crm.contact.upsert" -> "crm.contact.upsert"); others stay.
std::string normalize_operation_name(std::string_view name);

// The policy that governs `operation` under `policies`.
OperationLevel is_side_effect_operation(const OperationPolicy& policies, std::string_view operation);
bool is_critical_operation(std::string_view operation);

// False when the text holds a line feed or one of $ & ( ) ; < > | `.
bool is_simple_command(std::string_view command);

// What an "always" approval of a shell command remembers.
struct CommandApproval {
    std::string pattern;
    // True: `pattern` is the whole command (words joined by one space) and
    // covers only that command. False: `pattern` is a program (and for
    // programs with subcommands its subcommand) and covers its arguments.
    bool exact = false;

    bool operator==(const CommandApproval&) const = default;
};

// Nothing for an empty or non-simple command, a program given by path, or
// a shell, wrapper, interpreter or privilege switch; a prefix pattern for
// the read-only programs; otherwise the exact normalised command.
std::optional<CommandApproval> command_approval_prefix(std::string_view command);

}  // namespace orvo::tools
