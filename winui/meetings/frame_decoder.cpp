/*
 * Turns Base64 picture text into RGBA-sized pixel bytes, refusing oversized text or headers before
 * any pixel decoding. FrameDecoder runs one worker thread that takes submitted work in arrival
 * order and passes every job the same scratch buffer. stop() drops queued work.
 */
#include "meetings/frame_decoder.h"

#include "base64.h"
#include "ui/image_decoder.h"

namespace nativeui {
FrameOutcome decodeFrame(std::string const& text, std::vector<std::uint8_t>& scratch, FramePixels& pixels) {
  if (text.size() > kMaxFrameText) return FrameOutcome::TooLarge;
  if (!fromBase64(text, scratch)) return FrameOutcome::BadText;
  ui::ImageHeader const header = ui::ProbeImage(scratch);
  if (header.format == ui::ImageFormat::None) return FrameOutcome::BadPicture;
  // The product is taken in 64 bits, so 8192×8192 cannot overflow. It gives 67,108,864, which is
  // over kMaxFramePixels, so both sides within limit can still be refused.
  if (header.width > kMaxFrameSide || header.height > kMaxFrameSide ||
      std::int64_t(header.width) * header.height > kMaxFramePixels)
    return FrameOutcome::TooLarge;
  // Four bytes per pixel. width and height are updated only after decoding succeeds.
  pixels.bytes.resize(std::size_t(header.width) * std::size_t(header.height) * 4);
  if (!ui::DecodeImageInto(scratch, header, pixels.bytes.data(), pixels.bytes.size())) return FrameOutcome::BadPicture;
  pixels.width = header.width;
  pixels.height = header.height;
  return FrameOutcome::Decoded;
}

FrameDecoder::FrameDecoder() : worker([this] { run(); }) {}

FrameDecoder::~FrameDecoder() { stop(); }

void FrameDecoder::submit(std::function<void(std::vector<std::uint8_t>&)> work) {
  std::lock_guard guard(lock);
  if (stopping) return;
  queue.push_back(std::move(work));
  wake.notify_one();
}

void FrameDecoder::stop() {
  {
    std::lock_guard guard(lock);
    stopping = true;
    queue.clear();
    wake.notify_one();
  }
  // When stop runs inside a job on the worker, it cannot join its own thread, so it detaches.
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  else if (worker.joinable()) worker.detach();
}

void FrameDecoder::run() {
  std::vector<std::uint8_t> scratch;
  for (;;) {
    std::function<void(std::vector<std::uint8_t>&)> work;
    {
      std::unique_lock guard(lock);
      wake.wait(guard, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      work = std::move(queue.front());
      queue.pop_front();
    }
    // Runs outside the lock, so submit and stop are not blocked meanwhile.
    work(scratch);
  }
}

}  // namespace nativeui
