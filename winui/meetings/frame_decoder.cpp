#include "meetings/frame_decoder.h"

#include <array>

#include "ui/image_decoder.h"

namespace nativeui {
namespace {

constexpr std::array<std::int8_t, 256> base64Table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  char const* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

}  // namespace

bool decodeBase64(std::string const& text, std::vector<std::uint8_t>& out) {
  static constexpr auto table = base64Table();
  std::size_t length = text.size();
  std::size_t padding = 0;
  while (length > 0 && padding < 2 && text[length - 1] == '=') {
    --length;
    ++padding;
  }
  if (length % 4 == 1) return false;
  if (padding && (length + padding) % 4 != 0) return false;
  out.resize(length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0));
  std::size_t o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  // Leftover bits of the last group must be zero in canonical Base64.
  if (bits && (acc & ((1u << bits) - 1))) return false;
  out.resize(o);
  return true;
}

FrameOutcome decodeFrame(std::string const& text, std::vector<std::uint8_t>& scratch, FramePixels& pixels) {
  if (text.size() > kMaxFrameText) return FrameOutcome::TooLarge;
  if (!decodeBase64(text, scratch)) return FrameOutcome::BadText;
  ui::ImageHeader const header = ui::ProbeImage(scratch);
  if (header.format == ui::ImageFormat::None) return FrameOutcome::BadPicture;
  if (header.width > kMaxFrameSide || header.height > kMaxFrameSide ||
      std::int64_t(header.width) * header.height > kMaxFramePixels)
    return FrameOutcome::TooLarge;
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
    work(scratch);
  }
}

}  // namespace nativeui
