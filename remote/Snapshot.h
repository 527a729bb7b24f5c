#pragma once
// What the remote answers reads from: the player as the GUI thread last published it. A snapshot
// never changes once published, so the server's thread reads it without waiting on the GUI thread.

#include "player/Playlist.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonrel {

// The playlist's entries as JSON objects, built once per change of the playlist.
class PlaylistRows {
public:
    explicit PlaylistRows(const Playlist& playlist);

    std::uint64_t Revision() const { return revision_; }
    int Count() const { return static_cast<int>(starts_.size()) - 1; }
    // Rows [from, from + count) that exist, comma-separated, as they go between [ and ].
    std::string_view Rows(int from, int count) const;

private:
    std::uint64_t revision_;
    std::string json_;                // every row followed by a comma
    std::vector<std::size_t> starts_; // where each row starts, and json_'s size last
};

struct Snapshot {
    std::string status; // what /api/status answers
    int heard = -1;     // the index of the entry being heard
    std::shared_ptr<const PlaylistRows> playlist;
};

// text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD, as Qt reads them.
std::string JsonString(const std::string& text);

} // namespace sonrel
