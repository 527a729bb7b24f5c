#pragma once
// What Files.cpp and Paths.cpp ask of the system: FilesPosix.cpp and PathsPosix.cpp give it on
// Linux, FilesWin32.cpp and PathsWin32.cpp on Windows. Paths are UTF-8; a call that fails leaves
// its errno value in errno.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sonrel::files {

std::string ErrnoText(int error);
// Opens a regular file for reading; folders, pipes and devices are refused. -1 and error on failure.
int OpenForReading(const std::string& path, std::string& error);
// Reads until count bytes, the end or an error (then set in error); returns the bytes delivered.
std::size_t ReadFully(int fd, char* buffer, std::size_t count, int& error);
// Writes until count bytes or an error (then set in error); returns the bytes written.
std::size_t WriteFully(int fd, const char* data, std::size_t count, int& error);
bool SeekFile(int fd, std::int64_t offset);
std::int64_t FileSize(int fd); // -1 when unknown
// When the file's bytes or its name last changed, as no program can set it back; 0 when unknown.
std::int64_t FileChangedNs(int fd);
// Makes sure the disk has room for the file to grow to size, growing it if need be.
bool ReserveFile(int fd, std::int64_t size);
bool ResizeFile(int fd, std::int64_t size);
bool SyncFile(int fd); // puts what was written on the disk
// Gives a new file its permission bits, where the system has them, and puts it on the disk.
bool FinishFile(int fd, unsigned mode);
bool CloseFile(int fd);
// Puts temp in target's place for good; error says why not.
bool PutInPlace(const std::string& temp, const std::string& target, std::string& error);
void RemoveFile(const std::string& path);

// The path against the current folder, untidied; a path that is absolute comes back as it is.
std::string Absolute(const std::string& path);
bool IsAbsolute(const std::string& path);
bool Exists(const std::string& path);

} // namespace sonrel::files
