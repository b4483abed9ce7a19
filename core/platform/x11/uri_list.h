#pragma once
// File lists as X clients exchange them: "text/uri-list" (one URI a line,
// CR LF) and "x-special/gnome-copied-files" ("copy" or "cut", then one URI a
// line), with paths as percent-encoded "file://" URIs.
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform::x11 {

// "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string fileUri(std::string_view path);
// The path of a local "file:" URI (no host, or "localhost"); empty for any
// other URI, a relative or malformed one, or one that decodes to a NUL.
std::string pathOfUri(std::string_view uri);

std::string uriList(const std::vector<std::string>& paths);
std::string gnomeCopiedFiles(const std::vector<std::string>& paths);
// The local paths of either form, in order, at most limit; lines that are
// comments, empty or not local files are skipped.
std::vector<std::string> pathsOfUriList(std::string_view text, std::size_t limit);
std::vector<std::string> pathsOfGnomeCopiedFiles(std::string_view text, std::size_t limit);

}  // namespace hv::platform::x11
