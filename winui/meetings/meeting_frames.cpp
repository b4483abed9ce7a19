// Video frames of the page: decoded on the page's frame worker into the
// tile's (or the stage's) own buffer, copied into its bitmap on the UI
// thread, and acknowledged in every case but a closed page, which paces
// the page to what the program shows.
#include <cstring>

#include "common.h"
#include "meetings/meeting_call.h"

namespace nativeui {
namespace {

using nlohmann::json;

std::string text(json const& object, char const* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Copies decoded pixels into the bitmap, making a new one only when the
// picture's size changed; true when a new bitmap was made.
bool blit(ui::WriteableBitmap& bitmap, FramePixels const& pixels) {
  bool made = false;
  if (!bitmap || bitmap.PixelWidth() != pixels.width || bitmap.PixelHeight() != pixels.height) {
    bitmap = ui::WriteableBitmap(pixels.width, pixels.height);
    made = true;
  }
  auto buffer = bitmap.PixelBuffer();
  std::memcpy(buffer.data(), pixels.bytes.data(), std::min<std::size_t>(buffer.Length(), pixels.bytes.size()));
  bitmap.Invalidate();
  return made;
}

}  // namespace

void MeetingCall::showFrame(json frame) {
  json const sequence = frame.contains("sequence") ? frame["sequence"] : json();
  std::string const peer = text(frame, "peer");
  bool const screen = peer.rfind("screen:", 0) == 0;
  // A page without its call area (the bridge on its own) only acknowledges.
  if (!page.pageRoot() || page.pageClosed()) return page.ackFrame(sequence);
  if (!screen) {
    auto tile = tiles.find(peer);
    if (tile == tiles.end() || tile->second.frameBusy) return page.ackFrame(sequence);
  } else if (heroBusy) {
    return page.ackFrame(sequence);
  }
  std::string data;
  if (auto found = frame.find("data"); found != frame.end() && found->is_string())
    data = std::move(found->get_ref<std::string&>());
  if (data.size() > kMaxFrameText) return page.ackFrame(sequence);

  std::shared_ptr<FramePixels> pixels;
  if (screen) {
    heroBusy = true;
    pixels = heroPixels;
  } else {
    auto& tile = tiles[peer];
    tile.frameBusy = true;
    pixels = tile.pixels;
  }
  if (!decoder) decoder = std::make_shared<FrameDecoder>();
  std::weak_ptr<MeetingCall> weak = self();
  decoder->submit([weak, post = page.uiQueue(), pixels, peer, screen, sequence, data = std::move(data)](
                      std::vector<std::uint8_t>& scratch) {
    FrameOutcome const outcome = decodeFrame(data, scratch, *pixels);
    post([weak, pixels, peer, screen, sequence, outcome] {
      auto self = weak.lock();
      if (!self || self->page.pageClosed()) return;
      bool const decoded = outcome == FrameOutcome::Decoded;
      try {
        if (screen) {
          self->heroBusy = false;
          if (decoded && peer == "screen:" + self->screenOwner && self->hero) {
            if (blit(self->heroBitmap, *pixels) || self->hero.Source() != self->heroBitmap)
              self->hero.Source(self->heroBitmap);
            self->heroPlaceholder.Visibility(ui::Visibility::Collapsed);
            ++self->framesShown;
          }
        } else if (auto tile = self->tiles.find(peer); tile != self->tiles.end()) {
          tile->second.frameBusy = false;
          if (decoded && tile->second.camera) {
            if (blit(tile->second.bitmap, *pixels) || tile->second.video.Source() != tile->second.bitmap)
              tile->second.video.Source(tile->second.bitmap);
            tile->second.avatar.Visibility(ui::Visibility::Collapsed);
            ++self->framesShown;
            if (peer == "preview" && self->previewPicture) self->previewPicture(tile->second.bitmap);
          }
        }
      } catch (...) {
        // The previous picture stays; the page still gets its answer.
      }
      self->page.ackFrame(sequence);
    });
  });
}

}  // namespace nativeui
