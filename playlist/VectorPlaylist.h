#pragma once
// A playlist over a vector, for the headless player and for tests: it refuses entries past the
// box's limit with the box's message and keeps a selection that its owner sets.

#include "player/Playlist.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sonrel {

class VectorPlaylist : public Playlist {
public:
    VectorPlaylist() = default;
    explicit VectorPlaylist(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    int Count() const override { return static_cast<int>(entries_.size()); }
    std::string Entry(int index) const override {
        return entries_.at(static_cast<std::size_t>(index));
    }
    void Append(const std::string& entry) override {
        if (Count() >= MaxPlaylistEntries)
            throw std::runtime_error(PlaylistFullMessage);
        entries_.push_back(entry);
        Changed();
    }
    // Like the box, a delete leaves no entry selected.
    void Delete(int index) override {
        if (index < 0 || index >= Count())
            throw std::out_of_range("no entry at " + std::to_string(index));
        entries_.erase(entries_.begin() + index);
        selected_ = -1;
        Changed();
    }
    void Clear() override {
        entries_.clear();
        selected_ = -1;
        Changed();
    }
    int SelectedIndex() const override { return selected_; }

    void Select(int index) { selected_ = index; }
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    int selected_ = -1;
};

} // namespace sonrel
