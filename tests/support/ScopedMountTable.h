#pragma once
// A mount table of the test's own that the drives are read from until the end of the scope.

#include "platform/files/Folders.h"

#include <fstream>
#include <string>

namespace sonrel::test {

class ScopedMountTable {
public:
    // Writes text, in the layout of /proc/self/mounts, to path and reads the drives from it.
    ScopedMountTable(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        previous_ = UseMountTable(path);
    }
    ~ScopedMountTable() { UseMountTable(previous_); }
    ScopedMountTable(const ScopedMountTable&) = delete;
    ScopedMountTable& operator=(const ScopedMountTable&) = delete;

    // A mount table line for a file system of type mounted at mountPoint.
    static std::string Line(const std::string& mountPoint, const std::string& type = "tmpfs") {
        return type + " " + mountPoint + " " + type + " rw 0 0\n";
    }

private:
    std::string previous_;
};

} // namespace sonrel::test
