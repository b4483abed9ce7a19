#pragma once
// Video frames of the meeting page, decoded off the UI thread: the page's
// Base64 text into picture bytes, the picture's header checked against the
// size limits before anything is decoded, then its pixels into a buffer the
// tile keeps from frame to frame. One worker thread per meetings page takes
// the frames in arrival order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nativeui {

// Base64 text beyond this is refused unread.
inline constexpr std::size_t kMaxFrameText = 32'000'000;
// A picture may declare at most this much, whatever its bytes weigh.
inline constexpr std::int32_t kMaxFrameSide = 8192;
inline constexpr std::int64_t kMaxFramePixels = 16'777'216;

// Decoded pixels, as the tile's bitmap holds them.
struct FramePixels {
  std::vector<std::uint8_t> bytes;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class FrameOutcome { Decoded, TooLarge, BadText, BadPicture };

// The whole way from the page's text to pixels; reuses the buffers.
FrameOutcome decodeFrame(std::string const& text, std::vector<std::uint8_t>& scratch, FramePixels& pixels);

class FrameDecoder {
 public:
  FrameDecoder();
  // stop().
  ~FrameDecoder();
  FrameDecoder(FrameDecoder const&) = delete;
  FrameDecoder& operator=(FrameDecoder const&) = delete;

  // Runs work on the worker; dropped once stopped.
  void submit(std::function<void(std::vector<std::uint8_t>& scratch)> work);
  // Ends the worker after the work it is running; queued work is dropped.
  void stop();

 private:
  void run();
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void(std::vector<std::uint8_t>&)>> queue;
  bool stopping = false;
  std::thread worker;
};

}  // namespace nativeui
