#pragma once
// A fresh folder of the test's own below TMPDIR (else /tmp), named
// "<stem>-XXXXXX", so that tests running at once never share one. Throws
// std::runtime_error when it cannot be made; the caller removes it.
#include <filesystem>

namespace hv::test {

std::filesystem::path makeTempFolder(const char* stem);

// The same on the memory file system (/dev/shm) where the machine has one,
// else makeTempFolder: for tests whose programs sync every file they write,
// which on a disk busy with other builds would wait on the disk rather than
// on the code under test.
std::filesystem::path makeMemoryFolder(const char* stem);

// Removes a test's folder that processes which have just ended may still be
// writing into: a browser's helpers outlive its main process for a moment,
// and a folder emptied beneath them gains files again. Tries again while
// that happens, for up to 30 s, then throws as remove_all does.
void removeTempFolder(const std::filesystem::path& folder);

}  // namespace hv::test
