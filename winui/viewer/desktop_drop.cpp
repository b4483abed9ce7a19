// Local files dropped onto the picture are copied to the remote computer
// and dropped there at the same spot.
#include "common.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

// Checked on every drag event, because closing and the access flags may change after AllowDrop was
// set at setup.
bool dropAllowed(Viewer const* session) {
  return session->fullFileAccess && session->controlAllowed && !session->closing;
}

}  // namespace

void initializeDesktopDrop(Viewer* session) {
  // AllowDrop reflects the flags only at this moment; later changes are caught by dropAllowed.
  session->image.AllowDrop(session->fullFileAccess && session->controlAllowed);
  session->image.DragOver([session](auto&&, ui::DragEventArgs const& e) {
    if (dropAllowed(session) && e.DataView().Contains(ui::StandardDataFormats::StorageItems())) {
      e.AcceptedOperation(ui::DataPackageOperation::Copy);
      e.DragUIOverride().Caption(u"Uzak konuma kopyala");
    }
    // The event is marked handled whether or not the drop is accepted.
    e.Handled(true);
  });
  session->image.Drop([session](auto&&, ui::DragEventArgs const& e) {
    // No exception, whether from the check or from starting the coroutine, leaves the event
    // handler.
    try {
      if (dropAllowed(session) && e.DataView().Contains(ui::StandardDataFormats::StorageItems()))
        receiveDesktopDrop(session, e);
    } catch (...) {
    }
    e.Handled(true);
  });
}

// The deferral keeps the drag operation open across the co_await until Complete at the end;
// failures caught below still reach Complete.
ui::fire_and_forget receiveDesktopDrop(Viewer* session, ui::DragEventArgs e) {
  ui::DragOperationDeferral const deferral = e.GetDeferral();
  std::u16string failure;
  try {
    ui::Point const at = e.GetPosition(session->image);
    // The drop position is scaled by the image size, so an image not yet laid out is refused.
    if (!(session->image.ActualWidth() > 0) || !(session->image.ActualHeight() > 0))
      throw std::runtime_error("Uzak görüntü hazır değil.");
    std::string const monitor = session->selectedMonitor;
    {
      std::lock_guard<std::mutex> hold(session->stateLock);
      // The drop is refused while the frame shown belongs to a monitor other than the selected
      // one, since the position would map onto the wrong screen.
      if (session->frameMonitor != monitor) throw std::runtime_error("Ekran değişimi tamamlanana kadar bekleyin.");
    }
    // The sizes are read before the await, together with the position, so they describe the image
    // at the moment of the drop.
    double const w = session->image.ActualWidth();
    double const h = session->image.ActualHeight();
    std::vector<ui::StorageItem> const items = co_await e.DataView().GetStorageItemsAsync();
    nlohmann::json paths = nlohmann::json::array();
    for (auto const& item : items) {
      // A single folder refuses the whole drop, and nothing is sent.
      if (!item.IsOfType(ui::StorageItemTypes::File)) throw std::runtime_error("Klasör yerine dosya seçin.");
      std::u16string path;
      // A name that is not UTF-8 cannot be named to the core, which takes
      // UTF-8 paths: refused here, before anything is sent.
      try {
        path = item.Path();
      } catch (...) {
        throw std::runtime_error("Dosya adı geçersiz.");
      }
      paths.push_back(toUtf8(path));
    }
    // Closing is checked again, because the await may have let the session start closing.
    if (!session->closing && !paths.empty()) {
      session->releaseInput();
      session->statusText.Text(u"Dosyalar uzak konuma gönderiliyor…");
      nlohmann::json const request = {{"Kind", "desktop-drop"},
                                      {"Paths", paths},
                                      {"X", screenPosition(at.X, w)},
                                      {"Y", screenPosition(at.Y, h)},
                                      {"Monitor", monitor}};
      // The error text is shared between the background job and the completion callback, which
      // runs afterwards.
      auto error = std::make_shared<std::u16string>();
      session->startJob(
          [session, request, error] {
            try {
              session->transfer(TransferOwner::Drop, request);
            } catch (std::exception const& failed) {
              *error = fromUtf8(failed.what());
            }
          },
          [session, error] {
            session->notePageTransfer(-1);
            if (!session->closing && !error->empty()) showMessage(session->pageRoot, u"Dosya bırakma", *error);
          });
      // Counted up after startJob; the completion callback counts it back down.
      session->notePageTransfer(1);
    }
  } catch (ui::hresult_error const& error) {
    failure = error.message();
  } catch (std::exception const& error) {
    failure = fromUtf8(error.what());
  }
  // No message is shown once the session is closing; errors from showing it are swallowed.
  if (!failure.empty() && !session->closing) {
    try {
      showMessage(session->pageRoot, u"Dosya bırakma", failure);
    } catch (...) {
    }
  }
  deferral.Complete();
}

}  // namespace nativeui
