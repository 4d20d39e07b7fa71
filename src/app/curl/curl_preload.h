#pragma once
// Loads the libcurl module (net/curl_module.h) on a thread of its own, so
// that the first libcurl call of the start (the router's URL parsing) finds
// it loaded instead of waiting for the dynamic loader. Only the program
// links this; call it once, after the environment is settled.
namespace orvo::net {

void start_curl_module_load();

}  // namespace orvo::net
