#include "tools/operations.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.h"


namespace orvo::tools {
namespace {

constexpr std::array<std::string_view, 38> kSideEffectOperations = {
    "crm.contact.upsert",        "crm.opportunity.create",   "crm.opportunity.update",
    "crm.opportunity.status",    "crm.message.send",         "mail.message.send",
    "sms.message.send",          "esign.document.send",      "helpdesk.ticket.update",
    "helpdesk.ticket.reply",     "kb.article.create",        "kb.article.update",
    "store.order.update",        "store.inventory.update",   "store.product.update",
    "store.fulfillment.create",  "store.return.create",      "store.po.create",
    "ats.interview.schedule",    "cms.post.create",          "cms.post.update",
    "social.post.schedule",      "social.post.publish",      "email-marketing.campaign.send",
    "reviews.review.respond",    "ads.campaign.update",      "tickets.issue.create",
    "tickets.issue.update",      "ledger.bill.create",       "ledger.billpayment.create",
    "ledger.invoice.create",     "ledger.invoice.send",      "ledger.payment.apply",
    "ledger.creditmemo.create",  "ledger.journalentry.create", "ledger.deposit.record",
    "ledger.expense.record",     "ledger.document.attach",
};

constexpr std::array<std::string_view, 6> kCriticalOperations = {
    "store.po.create",      "ledger.invoice.send",      "esign.document.send",
    "ledger.payment.apply", "ledger.creditmemo.create", "ledger.billpayment.create",
};

// Shells, command wrappers, interpreters and privilege switches: an approval
// of one of these would cover arbitrary code.
constexpr std::array<std::string_view, 34> kNoPatternPrograms = {
    "bash", "sh",      "zsh",    "fish", "dash",   "ksh",     "csh",    "tcsh", "env",
    "command", "nohup", "xargs", "watch", "time",  "eval",    "exec",   "source", ".",
    "sudo", "su",      "python", "python2", "python3", "ruby", "perl",  "node", "deno",
    "bun",  "php",     "lua",    "rscript", "osascript", "awk", "expect",
};

// Programs that only read: an approval covers any arguments.
constexpr std::array<std::string_view, 17> kReadOnlyPrograms = {
    "ls", "pwd", "cat", "head", "tail", "wc", "grep", "which", "whoami",
    "uname", "stat", "echo", "diff", "id", "df", "du", "printenv",
};

// Read-only subcommands of programs with subcommands.
constexpr std::array<std::string_view, 8> kReadOnlySubcommands = {
    "git status", "docker ps", "docker images", "kubectl get",
    "kubectl describe", "npm ls", "npm list", "cargo tree",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::string_view operation_level_text(OperationLevel p) {
    switch (p) {
        case OperationLevel::always: return "always";
        case OperationLevel::approval: return "approval";
        case OperationLevel::blocked: return "blocked";
    }
    return "always";
}

std::optional<OperationLevel> parse_operation_level(std::string_view text) {
    if (text == "always") return OperationLevel::always;
    if (text == "approval") return OperationLevel::approval;
    if (text == "blocked") return OperationLevel::blocked;
    return std::nullopt;
}

std::span<const std::string_view> side_effect_operations() { return kSideEffectOperations; }
std::span<const std::string_view> critical_operations() { return kCriticalOperations; }

std::string normalize_operation_name(std::string_view name) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        auto dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            segments.push_back(name.substr(start));
            break;
        }
        segments.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    if (segments.size() < 4) return std::string(name);
    std::string out;
    for (std::size_t i = segments.size() - 3; i < segments.size(); ++i) {
        if (!out.empty()) out.push_back('.');
        out.append(segments[i]);
    }
    return out;
}

bool is_critical_operation(std::string_view operation) {
    return contains(kCriticalOperations, normalize_operation_name(operation));
}

OperationLevel is_side_effect_operation(const OperationPolicy& policies, std::string_view operation) {
    const std::string name = normalize_operation_name(operation);
    if (!contains(kSideEffectOperations, name)) return OperationLevel::always;
    if (!policies.operations.empty()) {
        auto it = policies.operations.find(name);
        if (it != policies.operations.end()) return it->second;
    }
    if (policies.default_policy == OperationLevel::always && contains(kCriticalOperations, name)) {
        return OperationLevel::approval;
    }
    return policies.default_policy;
}

bool is_simple_command(std::string_view command) {
    return command.find_first_of("\n$&();<>|`") == std::string_view::npos;
}

std::optional<CommandApproval> command_approval_prefix(std::string_view command) {
    const std::string_view trimmed = core::trim_unicode(command);
    if (!is_simple_command(trimmed)) return std::nullopt;
    const auto words = core::split_unicode_whitespace(trimmed);
    if (words.empty()) return std::nullopt;
    const std::string_view program = words[0];
    if (program.starts_with("./") || program.starts_with("../") || program.starts_with("/")) return std::nullopt;
    if (contains(kNoPatternPrograms, program)) return std::nullopt;
    if (words.size() >= 2) {
        std::string two = std::string(program) + " " + std::string(words[1]);
        if (contains(kReadOnlySubcommands, two)) return CommandApproval{std::move(two), false};
    }
    if (contains(kReadOnlyPrograms, program)) return CommandApproval{std::string(program), false};
    std::string exact;
    for (auto w : words) {
        if (!exact.empty()) exact.push_back(' ');
        exact.append(w);
    }
    return CommandApproval{std::move(exact), true};
}

}  // namespace orvo::tools
