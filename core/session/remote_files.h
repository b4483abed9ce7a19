#pragma once
// The viewer's side of the file service: one whole file to or from the host,
// block by block through the file messages, with progress and cancellation.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace hv {

class Wire;

// Called with (bytes done, file size) before the first block and after each;
// a download calls it from the thread that writes its blocks, an upload from
// the thread that runs the transfer.
using TransferProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Sends the local file to the remote path; never replaces a file there.
void uploadFile(Wire& wire, const std::filesystem::path& local, const std::string& remote,
                const TransferProgress& progress, const std::atomic<bool>* cancel);
// Fetches the remote file into the local path, which must not exist yet.
void downloadFile(Wire& wire, const std::string& remote, const std::filesystem::path& local,
                  const TransferProgress& progress, const std::atomic<bool>* cancel);
// The remote folder and a file name joined with the remote separator "\".
std::string joinRemote(const std::string& folder, const std::string& name);
// The last element of a file name that came from the other side, safe to
// use as a name here: "", ".", "..", and names with a NUL are refused with
// "Dosya adı geçersiz.".
std::string lastPathElement(const std::string& name);

}  // namespace hv
