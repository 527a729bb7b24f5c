#pragma once
// The playlist as playback and the playlist commands see it. The main window implements it over
// its playlist box; the headless player and tests use VectorPlaylist.

#include <cstdint>
#include <string>

namespace sonrel {

class Playlist {
public:
    virtual ~Playlist() = default;
    virtual int Count() const = 0;
    virtual std::string Entry(int index) const = 0; // the entry's exact bytes
    // Throws std::runtime_error with the box's message when the box refuses another entry.
    virtual void Append(const std::string& entry) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual int SelectedIndex() const = 0; // -1 when no entry is selected

    // Grows with every Append, Delete and Clear, so that a copy of the entries knows it is stale.
    std::uint64_t Revision() const { return revision_; }

protected:
    void Changed() { ++revision_; }

private:
    std::uint64_t revision_ = 0;
};

// Entries beyond this are refused: the index of the entry being read is 16 bits wide.
inline constexpr int MaxPlaylistEntries = 32768;
inline constexpr char PlaylistFullMessage[] = "The playlist is full (32768 entries)";

} // namespace sonrel
