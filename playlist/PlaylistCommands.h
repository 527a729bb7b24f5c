#pragma once
// The playlist's own commands: remove an entry, clear, and load and save list files (one entry per
// line, CR LF line ends). The window's handlers call these; nothing here touches a widget.

#include "player/PlaybackState.h"
#include "player/Playlist.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sonrel {

// Why a command that the state forbids did nothing, for the callers that say so.
inline constexpr char EntryBeingReadMessage[] = "The entry being played is not removed";
inline constexpr char ClearWhilePlayingMessage[] = "The playlist is not cleared while it plays";

// Removes the entry at index unless it is the one being read, which playback goes on reading.
// Returns false when it removed nothing.
bool RemoveEntry(Playlist& playlist, PlaybackState& playback, int index);

// Removes the selected entry as RemoveEntry does; does nothing when no entry is selected.
void RemoveSelected(Playlist& playlist, PlaybackState& playback);

// Empties the playlist while playback is idle; does nothing, and returns false, while playing.
bool ClearPlaylist(Playlist& playlist, PlaybackState& playback);

// Every line of the list file that names an existing file, as its absolute path (a relative line
// is looked for beside the list file, then in the current folder). Throws std::runtime_error when
// the file cannot be opened or read.
std::vector<std::string> ReadListFile(const std::string& listPath);

// A list opened while the sound plays is appended this many entries per turn of the event loop, a
// piece that the window's box takes in a few milliseconds.
inline constexpr std::size_t ListPieceEntries = 1024;

// Appends the entries ReadListFile finds, and passes on the playlist's exception when it refuses
// an entry; entries appended until then stay.
void LoadListFile(Playlist& playlist, const std::string& listPath);

// Writes every entry's exact bytes followed by CR LF; does nothing for an empty playlist. Throws
// std::runtime_error when the file cannot be written, leaving any old file as it was.
void SaveListFile(const Playlist& playlist, const std::string& listPath);

} // namespace sonrel
