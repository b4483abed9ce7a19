#pragma once
// The call area of the meetings page: the call's state as the page reports
// it, one tile per participant, the shared-screen stage, the toolbar, the
// call and sound buttons, and the video frames drawn into the tiles. It
// owns its state and controls; of the rest of the page it knows only the
// page link.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "meetings/frame_decoder.h"
#include "meetings/page_link.h"
#include "ui/ui.h"

namespace nativeui {

// One participant's tile in the call area.
struct MeetingTile {
  std::u16string displayName;
  bool camera = false;
  // The media connection to this participant could not be made.
  bool failed = false;
  ui::TextBlock statusDot{nullptr};
  ui::Grid cameraOffIcon{nullptr};
  ui::Image video{nullptr};
  ui::PersonPicture avatar{nullptr};
  ui::TextBlock nameText{nullptr};
  ui::Border card{nullptr};
  bool frameBusy = false;
  // The picture the frames are drawn into and the buffer a worker decodes
  // the next frame into; both are kept from frame to frame.
  ui::WriteableBitmap bitmap{nullptr};
  std::shared_ptr<FramePixels> pixels = std::make_shared<FramePixels>();
};

class MeetingCall {
 public:
  // inviteCode: the room of an invitation to join, empty for none.
  MeetingCall(MeetingPageLink& page, bool desktopCall, std::u16string inviteCode)
      : inviteCode(std::move(inviteCode)), page(page), desktopCall(desktopCall) {}

  // Takes the call area's controls from the page's layout, wires them, and
  // makes the call and sound buttons; openSettings opens the device dialog.
  void attach(ui::Grid const& root, std::function<void()> openSettings);
  void applyNativeState(nlohmann::json const& state);
  MeetingTile makeTile(std::string const& id, std::u16string const& name);
  void focusTile(std::string const& peer);
  void layoutTiles();
  void updateCallButton();
  // Whether a start or join the user gave is still on its way: the leave
  // control then takes it back, as it leaves a call that runs.
  void offerLeave(bool startWaiting);
  void showFrame(nlohmann::json frame);
  // The page asked the core for a call action (creating or joining starts
  // the call), and got its answer.
  void asked(std::string const& action);
  void answered(std::string const& action, nlohmann::json const& request, nlohmann::json const& result, bool ok);
  // The page closed: no more frames, no call.
  void stop();
  // Drops the tiles and controls at shutdown.
  void release();

  std::u16string inviteCode;
  bool callActive = false;
  bool joined = false;
  bool startWaiting = false;
  std::int64_t callStart = 0;
  std::string room;
  std::string client;
  std::string focusedPeer;
  std::string screenOwner;
  std::map<std::string, MeetingTile> tiles;
  ui::Button callButton{nullptr};
  ui::Button soundButton{nullptr};
  ui::GridView videoTiles{nullptr};
  ui::Image hero{nullptr};
  ui::TextBlock heroName{nullptr};
  ui::TextBlock roomTitle{nullptr};
  ui::TextBlock memberCount{nullptr};
  ui::TextBlock callState{nullptr};
  ui::TextBlock elapsed{nullptr};
  ui::Border heroPlaceholder{nullptr};
  ui::PersonPicture heroAvatar{nullptr};
  ui::Button micControl{nullptr};
  ui::Button cameraControl{nullptr};
  ui::Button screenControl{nullptr};
  ui::Button leaveControl{nullptr};
  // The shared screen's picture and decode flag (the page keeps one frame
  // in flight; a second one meanwhile is dropped and acknowledged).
  ui::WriteableBitmap heroBitmap{nullptr};
  std::shared_ptr<FramePixels> heroPixels = std::make_shared<FramePixels>();
  bool heroBusy = false;
  // Decodes frames off the UI thread, one at a time, in arrival order.
  std::shared_ptr<FrameDecoder> decoder;
  // Frames drawn, for the self-check and tests.
  std::uint64_t framesShown = 0;
  // Told the device preview's picture with each of its frames, and null
  // once the preview has ended: the device dialog, which lies over the
  // tiles, shows it.
  std::function<void(ui::ImageSource const& picture)> previewPicture;

 private:
  // This call, holding the page alive.
  std::shared_ptr<MeetingCall> self() { return {page.keepAlive(), this}; }
  MeetingPageLink& page;
  bool const desktopCall;
};

}  // namespace nativeui
