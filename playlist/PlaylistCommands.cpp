/*
 * Carries out edits on a playlist and moves its entries to and from text files. Removing and
 * clearing change the playlist and the playback state as a pair, so that the index being read
 * keeps matching the list. Loading reads the whole file before the first append, so a file that
 * fails to read adds nothing.
 */
#include "playlist/PlaylistCommands.h"

#include "platform/files/Files.h"

#include <stdexcept>

namespace sonrel {

bool RemoveEntry(Playlist& playlist, PlaybackState& playback, int index) {
    // With no entry there is nothing to remove, and lowering the index of the entry being read
    // would lose it.
    if (index < 0 || index >= playlist.Count() || index == playback.CurrentIndex())
        return false;
    // Goes before the delete: a VectorPlaylist calls Changed() inside Delete, and whatever that
    // reaches finds the playback index already adjusted.
    playback.EntryRemoved(index);
    playlist.Delete(index);
    return true;
}

void RemoveSelected(Playlist& playlist, PlaybackState& playback) {
    RemoveEntry(playlist, playback, playlist.SelectedIndex());
}

bool ClearPlaylist(Playlist& playlist, PlaybackState& playback) {
    if (playback.Playing())
        return false;
    playlist.Clear();
    playback.PlaylistCleared();
    return true;
}

std::vector<std::string> ReadListFile(const std::string& listPath) {
    TextReader reader;
    if (!reader.Open(listPath))
        throw std::runtime_error("Cannot open the list file " + listPath + ": " +
                                 reader.LastError());
    std::vector<std::string> entries;
    while (!reader.Eof()) {
        const std::string line = reader.ReadLine();
        reader.SkipLine();
        std::string found = ResolveRelative(line, listPath);
        if (FileExists(found))
            entries.push_back(std::move(found));
    }
    // Asked after the loop, so that a read error is not taken for the end of the file; the entries
    // gathered until then are discarded.
    if (reader.Failed())
        throw std::runtime_error("Cannot read the list file " + listPath + ": " +
                                 reader.LastError());
    return entries;
}

void LoadListFile(Playlist& playlist, const std::string& listPath) {
    for (const std::string& entry : ReadListFile(listPath))
        playlist.Append(entry);
}

void SaveListFile(const Playlist& playlist, const std::string& listPath) {
    if (playlist.Count() == 0)
        return;
    TextWriter writer;
    bool written = writer.Create(listPath);
    // The first failed write ends the loop and skips Close below, whose own failure counts as a
    // failed save too.
    for (int index = 0; written && index < playlist.Count(); ++index)
        written = writer.Write(playlist.Entry(index)) && writer.WriteLineEnd();
    if (!written || !writer.Close())
        throw std::runtime_error("Cannot save the list file " + listPath + ": " +
                                 writer.LastError());
}

} // namespace sonrel
