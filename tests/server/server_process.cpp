#include "server_process.h"

namespace orvo::server::test {

orvo::test::ProgramProcess::Options ServerProcess::options_for(const std::filesystem::path& home, std::uint16_t port,
                                                               const std::map<std::string, std::string>& env) {
    orvo::test::ProgramProcess::Options o;
    o.env = {{"ORVO_PORT", std::to_string(port)}, {"ORVO_HOME", home.string()}, {"NO_COLOR", "1"}};
    for (const auto& [k, v] : env) o.env[k] = v;
    return o;
}

ServerProcess::ServerProcess(const std::filesystem::path& home, std::uint16_t port,
                             const std::map<std::string, std::string>& env)
    : port_(port), process_(options_for(home, port, env)) {}

}  // namespace orvo::server::test
