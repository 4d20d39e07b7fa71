#pragma once
// The desktop's file index (Tracker 3's file miner on the session bus).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

// The paths of at most `limit` indexed files whose name holds `query` (in
// any case) or whose text matches it, below `dir` when given, sorted; an
// error when the index cannot be asked (no session bus, no miner).
std::expected<std::vector<std::string>, Error> indexed_files(const std::string& query,
                                                             const std::optional<std::filesystem::path>& dir,
                                                             std::size_t limit);

// An audio file of the index as its tags describe it.
struct IndexedTrack {
    std::string title;   // the file's name when it has no title tag
    std::string artist;  // "" when unknown
    std::string album;   // "" when unknown
    std::string uri;     // the file's URI
};

enum class FileIndexFault : std::uint8_t {
    absent,  // no index to ask: no session bus, no miner on it, no back end
    failed,  // the index was there and the query failed
};
struct FileIndexError {
    FileIndexFault kind = FileIndexFault::failed;
    std::string message;
};

// The index's audio files whose title, artist or album holds `query` (in
// any case), or whose "title - artist" is `query`; by artist, album, title,
// at most `limit` of them when given.
std::expected<std::vector<IndexedTrack>, FileIndexError> indexed_tracks(const std::string& query,
                                                                        std::optional<std::size_t> limit);

}  // namespace orvo::platform
