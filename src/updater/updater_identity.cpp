#include "updater/updater_identity.h"

namespace orvo::updater {

net::HttpClient::Options with_updater_user_agent(net::HttpClient::Options builder) {
    builder.user_agent = std::string(kUpdaterUserAgent);
    return builder;
}

}  // namespace orvo::updater
