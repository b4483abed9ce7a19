#include "main_window/connect.h"

#include <exception>
#include <memory>
#include <string>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "viewer/viewer.h"

namespace nativeui {

std::u16string connectTarget(std::u16string const& typed, nlohmann::json const& history) {
  std::string key;
  for (char c : toUtf8(typed))
    if (c != ' ' && c != '-') key += c;
  std::u16string target = typed;
  if (!history.is_array()) return target;
  for (nlohmann::json const& entry : history) {
    if (!entry.is_object() || entry.value("Id", nlohmann::json()) != key) continue;
    auto const owner = entry.find("Owner");
    if (owner == entry.end() || !owner->is_string() || owner->get<std::string>().empty()) continue;
    // The members in this order, compact: the core reads the text as it is.
    target = fromUtf8(R"({"DeviceId":)" + nlohmann::json(key).dump() + R"(,"ExpectedOwner":)" + owner->dump() + "}");
  }
  return target;
}

namespace {

// Tells the session's engine which sound to carry; a failure is logged and
// shown on the session page's status line, where the user now looks.
void sendSessionAudio(Main* main, Viewer* session) {
  nlohmann::json const request = {{"Kind", "audio-options"},
                                  {"Microphone", session->audioOptions.microphone},
                                  {"Desktop", session->audioOptions.desktop},
                                  {"Playback", session->audioOptions.playback}};
  CoreConnection const connection = session->connection;
  auto const reportError = [main, session](std::string message) {
    main->dispatcher.TryEnqueue([main, session, message = std::move(message)] {
      if (main->closing) return;
      main->log(fromUtf8(message));
      if (!session->closing && session->statusText)
        session->statusText.Text(u"Ses tercihleri uygulanamadı · " + fromUtf8(message));
    });
  };
  try {
    runJob([connection, request, reportError] {
      try {
        callCore(*coreLibrary, connection.get(), request, false, false);
      } catch (std::exception const& error) {
        reportError(error.what());
      }
    });
  } catch (std::exception const& error) {
    main->log(fromUtf8(error.what()));
  }
}

}  // namespace

void Main::finishConnecting(Viewer* session) {
  if (closing) return;
  connection.Connect.IsEnabled(true);
  connection.Connecting.Visibility(ui::Visibility::Collapsed);
  // A failure was shown by the session's own "error" event; the progress
  // lines it left ("TLS kimliği doğrulanıyor…") no longer hold.
  if (!session->connection) {
    connection.showState();
    return;
  }
  session->audioOptions.microphone = audio.audioOptions.microphone;
  session->audioOptions.desktop = audio.audioOptions.desktop;
  session->audioOptions.playback = audio.audioOptions.playback;
  sendSessionAudio(this, session);
  try {
    session->open();
    recordHistory(session);
    refreshAccount();
    connection.showState();
    log(u"Uzak bilgisayara güvenli bağlantı kuruldu.");
  } catch (std::exception const& error) {
    log(fromUtf8(error.what()));
  }
}

void Main::connectingNow() {
  if (closing) return;
  // Disabled while an attempt runs (and while an update holds the core).
  auto& card = connection;
  if (!card.Connect || !card.Connect.IsEnabled()) return;
  if (!account.signedIn && !testMode) {
    showAccount(false);
    return;
  }
  std::u16string const target = connectTarget(card.Target.Text(), recent.historyItems);

  card.Connect.IsEnabled(false);
  card.Connecting.Visibility(ui::Visibility::Visible);
  // The list owns the session until this window goes, so the jobs' plain
  // pointer stays valid whatever happens to the attempt.
  card.viewers.push_back(std::make_shared<Viewer>(this));
  Viewer* const session = card.viewers.back().get();
  Main* const main = this;
  try {
    runJob([main, session, target] {
      session->connection = CoreConnection(coreLibrary->hv_connect(target.c_str(), &Viewer::callback, session));
      main->dispatcher.TryEnqueue([main, session] { main->finishConnecting(session); });
    });
  } catch (std::exception const& error) {
    // Without a job the attempt never ends by itself: give the button back.
    card.Connect.IsEnabled(true);
    card.Connecting.Visibility(ui::Visibility::Collapsed);
    log(fromUtf8(error.what()));
  }
}

}  // namespace nativeui
