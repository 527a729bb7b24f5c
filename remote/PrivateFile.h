#pragma once
// The files the remote reads at its start: a secret (its password, its TLS key) in a regular file
// that only its owner may read, and its TLS certificate in any regular file. Each is opened
// without blocking, so that a FIFO or a device named by mistake is refused at once instead of
// holding the start.

#include <cstddef>
#include <string>

namespace sonrel {

// The file's first maxBytes bytes, or fewer when it is shorter. Throws std::runtime_error that
// names the file as what names it ("the password file PATH") and says why it cannot be used.
std::string ReadPrivateFile(const std::string& path, const std::string& what, std::size_t maxBytes);
// The same for a file that anyone may read.
std::string ReadRegularFile(const std::string& path, const std::string& what, std::size_t maxBytes);

// Overwrites what held a secret; volatile, so that the compiler keeps the writes.
void Wipe(void* bytes, std::size_t size);

} // namespace sonrel
