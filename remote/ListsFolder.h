#pragma once
// The one folder whose list files the remote may open. A list is named by a plain file name in
// it; a name with a slash, a dot name, or a link that leads out of the folder names nothing.

#include <optional>
#include <string>
#include <vector>

namespace sonrel {

class ListsFolder {
public:
    explicit ListsFolder(std::string folder) : folder_(std::move(folder)) {}

    const std::string& Path() const { return folder_; }
    // The names of the list files there that can be read, sorted; none when the folder cannot be
    // read.
    std::vector<std::string> Names() const;
    // The real path of the file name names, when it is a file inside the folder.
    std::optional<std::string> Find(const std::string& name) const;

private:
    std::string folder_;
};

// ~/.config/sonrel/lists, under $XDG_CONFIG_HOME when that is set; made when missing.
std::string DefaultListsFolder();

} // namespace sonrel
