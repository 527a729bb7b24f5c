#include "playlist/PlaylistCommands.h"

#include "platform/files/Files.h"

#include <stdexcept>

namespace sonrel {

void RemoveSelected(Playlist& playlist, PlaybackState& playback) {
    const int selected = playlist.SelectedIndex();
    // With nothing selected there is nothing to remove, and lowering the index of the entry being
    // read would lose it.
    if (selected < 0 || selected == playback.CurrentIndex())
        return;
    playback.EntryRemoved(selected);
    playlist.Delete(selected);
}

void ClearPlaylist(Playlist& playlist, PlaybackState& playback) {
    if (playback.Playing())
        return;
    playlist.Clear();
    playback.PlaylistCleared();
}

void LoadListFile(Playlist& playlist, const std::string& listPath) {
    TextReader reader;
    if (!reader.Open(listPath))
        throw std::runtime_error("Cannot open the list file " + listPath + ": " +
                                 reader.LastError());
    while (!reader.Eof()) {
        const std::string line = reader.ReadLine();
        reader.SkipLine();
        const std::string found = ResolveRelative(line, listPath);
        if (FileExists(found))
            playlist.Append(found);
    }
    if (reader.Failed())
        throw std::runtime_error("Cannot read the list file " + listPath + ": " +
                                 reader.LastError());
}

void SaveListFile(const Playlist& playlist, const std::string& listPath) {
    if (playlist.Count() == 0)
        return;
    TextWriter writer;
    bool written = writer.Create(listPath);
    for (int index = 0; written && index < playlist.Count(); ++index)
        written = writer.Write(playlist.Entry(index)) && writer.WriteLineEnd();
    if (!written || !writer.Close())
        throw std::runtime_error("Cannot save the list file " + listPath + ": " +
                                 writer.LastError());
}

} // namespace sonrel
