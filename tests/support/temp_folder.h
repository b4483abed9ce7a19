#pragma once
// A fresh folder of the test's own below TMPDIR (else /tmp), named
// "<stem>-XXXXXX", so that tests running at once never share one. Throws
// std::runtime_error when it cannot be made; the caller removes it.
#include <filesystem>

namespace hv::test {

std::filesystem::path makeTempFolder(const char* stem);

}  // namespace hv::test
