#include "sandbox/secret_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace orvo::sandbox {

namespace {

constexpr std::string_view kHomeSecrets[] = {
    // Keys, cloud and cluster credentials, registry tokens.
    ".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".kube", ".docker", ".config/gh", ".config/hub",
    ".config/doctl", ".config/op", ".terraform.d", ".s3cfg", ".boto", ".netrc", ".npmrc", ".yarnrc", ".pypirc",
    ".config/pip", ".cargo/credentials", ".cargo/credentials.toml", ".git-credentials", ".config/git/credentials",
    ".vault-token", ".pgpass", ".my.cnf", ".config/rclone", ".env", ".password-store", ".local/share/keyrings",
    ".pki",
    // Browsers and mail.
    ".mozilla", ".thunderbird", ".config/google-chrome", ".config/chromium", ".config/BraveSoftware",
    ".config/microsoft-edge",
    // Histories, which hold typed passwords and tokens.
    ".bash_history", ".zsh_history", ".history", ".local/share/fish", ".python_history", ".node_repl_history",
    ".psql_history", ".mysql_history", ".sqlite_history", ".rediscli_history", ".lesshst", ".viminfo",
    // Wallets.
    ".bitcoin", ".ethereum", ".electrum"};

constexpr int kEtcDepth = 2;

void collect_unreadable(const std::filesystem::path& dir, int depth, std::vector<std::string>& out) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        if ((st.st_mode & S_IROTH) == 0) {
            out.push_back(entry.path().string());
        } else if (S_ISDIR(st.st_mode) && depth > 1) {
            collect_unreadable(entry.path(), depth - 1, out);
        }
    }
}

}  // namespace

std::vector<std::string> home_secret_paths(const std::string& home) {
    std::vector<std::string> out;
    if (home.empty() || home == "/") return out;
    for (auto rel : kHomeSecrets) out.push_back(home + "/" + std::string(rel));
    return out;
}

std::vector<std::string> root_only_paths() {
    std::vector<std::string> out;
    if (::geteuid() == 0) collect_unreadable("/etc", kEtcDepth, out);
    return out;
}

std::optional<std::string> root_home_to_hide(const std::string& home) {
    if (::geteuid() != 0) return std::nullopt;
    std::error_code ec;
    const auto h = std::filesystem::weakly_canonical(home, ec);
    if (!ec && h == "/root") return std::nullopt;
    return "/root";
}

}  // namespace orvo::sandbox
