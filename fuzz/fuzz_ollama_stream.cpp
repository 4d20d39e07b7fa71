// The OllamaStreamParser: raw body bytes, cut into reads of any size.
#include <cstddef>
#include <cstdint>

#include "ai/providers/ollama_stream.h"
#include "stream_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo::fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return orvo::fuzz::run_stream_reader<orvo::ai::OllamaStreamParser>(data, size);
}
