// Sharing control: the local card, the host's events and the log panel.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common.h"
#include "main_window/main_window.h"
#include "main_window/sharing_card.h"
#include "shell/early_host.h"
#include "shell/core_library.h"
#include "shell/jobs.h"

namespace nativeui {

namespace {

// Number of "info" polls after a start while the host still reports "RtcPreparing"; at 100 ms
// between polls this bounds the wait at 200 × 100 ms.
constexpr int kPreparePolls = 200;
// Shown when the port text holds no number, the number is outside 1024–65535, or the address box
// is empty.
constexpr char16_t kBadPort[] = u"Geçerli adres ve 1024–65535 arasında port girin.";
// The title under which a failed public-address lookup is reported and later withdrawn through
// hooks_.solved, so both calls must pass this same text.
constexpr char16_t kPublicAddressProblem[] = u"Public IP alınamadı";
// Milliseconds between a failed public-address lookup and the next one. It is atomic so that
// setPublicAddressRetry may write it from any thread while the dispatcher reads it.
std::atomic<long long> g_publicAddressRetryMs{30'000};

// A platform hresult_error gives its own UTF-16 message; any other exception's what() is taken as
// UTF-8.
std::u16string errorText(std::exception const& error) {
  if (auto const* platform = dynamic_cast<ui::hresult_error const*>(&error)) return platform->message();
  return fromUtf8(error.what());
}

// Leading blanks skipped, digits up to the first other character; nothing
// when the text holds no number there. Large numbers stay large.
std::optional<long> readPort(std::u16string const& text) {
  // Only space and tab are skipped, so a leading '+' or '-' gives nothing. " 8080x" reads as 8080,
  // stopping at 'x'.
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  if (i == text.size() || text[i] < u'0' || text[i] > u'9') return std::nullopt;
  long value = 0;
  // Each step is capped at 1,000,000, so a long run of digits cannot overflow long. "123456789"
  // ends as 1000000, which toggle still rejects as above 65535.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = std::min(value * 10 + (text[i] - u'0'), 1000000L);
  return value;
}

// A member of the expected type, the default when it is missing, nothing
// when it has another type.
template <class T>
std::optional<T> field(nlohmann::json const& event, char const* key, T fallback) {
  // A missing key gives the fallback, but a wrong type gives nothing, so callers can tell a
  // malformed event from one that omits a member.
  auto const found = event.find(key);
  if (found == event.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return std::nullopt;
  } else if constexpr (std::is_same_v<T, double>) {
    if (!found->is_number()) return std::nullopt;
  } else {
    if (!found->is_string()) return std::nullopt;
  }
  // For double, any JSON number passes, so an integer such as "Level": 3 arrives as 3.0.
  return found->get<T>();
}

// Unlike field, a wrong type, a missing key and a reply that is not an object all become the
// fallback; host replies use it so a bad member just means the default.
template <class T>
T value(nlohmann::json const& object, char const* key, T fallback) {
  if (!object.is_object()) return fallback;
  return field<T>(object, key, fallback).value_or(fallback);
}

}  // namespace

// Entry point the core calls with the Main* as context. It parses on the calling thread, drops
// text that is not a JSON object (parse without exceptions yields a discarded value), and leaves
// the handling to the UI dispatcher.
void Main::callback(void* context, char16_t const* json) {
  auto* main = static_cast<Main*>(context);
  if (main == nullptr || json == nullptr || main->closing.load() || !main->dispatcher) return;
  auto event = nlohmann::json::parse(toUtf8(json), nullptr, false);
  if (!event.is_object()) return;
  // The parsed event is moved into the task, so it no longer depends on the core's string. closing
  // is checked again because the window may close before the task runs, and exceptions stay inside
  // the task.
  main->dispatcher.TryEnqueue([main, event = std::move(event)] {
    if (main->closing.load()) return;
    try {
      main->onHostEvent(event);
    } catch (...) {
    }
  });
}

// Dispatches on "Kind". A wrong-typed Kind drops the event, while a missing one reads as "" and so
// reaches the last branch.
void Main::onHostEvent(nlohmann::json const& event) {
  if (closing.load() || !event.is_object()) return;
  auto const kind = field<std::string>(event, "Kind", "");
  if (!kind) return;
  if (*kind == "changed") {
    sharingCard.refreshStatus();
  } else if (*kind == "audio-level") {
    auto const local = field<bool>(event, "Local", false);
    auto const level = field<double>(event, "Level", 0.0);
    // Both members must have the right type; missing ones default, so an event carrying neither
    // still calls showLevel(false, 0.0).
    if (!local || !level) return;
    audio.showLevel(*local, *level);
  } else if (*kind == "audio-error") {
    auto const local = field<bool>(event, "Local", false);
    auto const text = field<std::string>(event, "Text", "");
    if (!local || !text) return;
    // Only a local failure is reported to the audio part, but the problem is shown for a remote
    // device too.
    if (*local) audio.localDeviceFailed();
    connection.showProblem(u"Ses aygıtı", fromUtf8(*text) + u" · Kaydedilmiş tercih korundu.");
  } else if (*kind == "media-invite") {
    auto const room = field<std::string>(event, "Room", "");
    if (!room) return;
    openMeetings(fromUtf8(*room), true, false);
    log(u"Kamera ve mikrofon görüşmesi daveti geldi. Katıl düğmesiyle onaylayabilirsiniz.");
  } else {
    auto const text = field<std::string>(event, "Text", "");
    if (!text || text->empty()) return;
    sharingCard.showState(fromUtf8(*text));
    log(fromUtf8(*text));
  }
}

void Main::refreshStatus() { sharingCard.refreshStatus(); }

void Main::toggle(bool copyAfter) { sharingCard.toggle(copyAfter); }

// Looks controls up by name; wire and refreshStatus use these members directly, so this runs
// first.
void SharingCard::attach() {
  auto const& root = window_.root;
  Address = findControl<ui::TextBox>(root, u"Address");
  Port = findControl<ui::TextBox>(root, u"Port");
  Code = findControl<ui::TextBox>(root, u"Code");
  State = findControl<ui::TextBlock>(root, u"State");
  NetworkInfo = findControl<ui::TextBlock>(root, u"NetworkInfo");
  FolderText = findControl<ui::TextBlock>(root, u"FolderText");
  Share = findControl<ui::Button>(root, u"Share");
  Copy = findControl<ui::Button>(root, u"Copy");
  Renew = findControl<ui::Button>(root, u"Renew");
  Folder = findControl<ui::Button>(root, u"Folder");

  // The same folder the program's early host was made with.
  shareFolder = defaultShareFolder().u16string();
  FolderText.Text(shareFolder);
}

void SharingCard::wire() {
  auto const& root = window_.root;
  auto copyInline = findControl<ui::Button>(root, u"CopyInline");
  auto stop = findControl<ui::Button>(root, u"Stop");
  // A click before the host exists waits for it, and is then taken as if
  // made at that moment.
  Share.Click([this](auto&&, auto&&) { guarded([&] { window_.whenHostReady([this] { toggle(false); }); }); });
  // One handler serves both copy buttons.
  auto copy = [this](auto&&, auto&&) { guarded([&] { window_.whenHostReady([this] { copyIdentifier(); }); }); };
  Copy.Click(copy);
  copyInline.Click(copy);
  Renew.Click([this](auto&&, auto&&) { guarded([&] { window_.whenHostReady([this] { renewCode(); }); }); });
  stop.Click([this](auto&&, auto&&) { guarded([&] { window_.whenHostReady([this] { endSession(); }); }); });
  // Choosing a folder touches only the window, so it does not wait for the host.
  Folder.Click([this](auto&&, auto&&) { chooseFolder(); });
  // The "info" request carries the address text, so every edit asks the host again.
  Address.TextChanged([this](auto&&, auto&&) {
    if (window_.closing.load()) return;
    guarded([&] { refreshStatus(); });
  });
}

void SharingCard::showState(std::u16string const& text) { State.Text(text); }

// A picker failure or cancel (an empty path) keeps the folder. closing is checked after the await
// because the window may close while the picker is open. The next start reads shareFolder.
ui::fire_and_forget SharingCard::chooseFolder() {
  if (window_.closing.load()) co_return;
  std::filesystem::path chosen;
  try {
    chosen = co_await pickFolder(window_.window);
  } catch (...) {
    co_return;
  }
  if (window_.closing.load() || chosen.empty()) co_return;
  shareFolder = chosen.u16string();
  FolderText.Text(shareFolder);
}

void SharingCard::refreshStatus() {
  auto const& root = window_.root;
  bool const updateLocked = hooks_.updateLocked();
  if (window_.closing.load() || !window_.hostHandle) return;
  auto const status =
      callCore(*coreLibrary, window_.hostHandle, {{"Kind", "info"}, {"Address", toUtf8(Address.Text())}}, true, false);
  // The flag that toggle and copyIdentifier test; a reply without a boolean "Running" counts as
  // not sharing.
  sharing = value<bool>(status, "Running", false);
  findControl<ui::Button>(root, u"CopyInline").IsEnabled(hooks_.open() && !toggleBusy && !updateLocked);
  // Signed out, the sign-in gate keeps the card's fields shut; a status
  // that comes later (the host's, the public address's) must not open them.
  bool const editable = !sharing && !updateLocked && hooks_.open();
  Address.IsEnabled(editable);
  Port.IsEnabled(editable);
  Folder.IsEnabled(editable);
  findControl<ui::Button>(root, u"Stop").IsEnabled(value<bool>(status, "SessionActive", false) && !updateLocked);
  Code.Text(fromUtf8(value<std::string>(status, "DeviceId", "")));
  // find is used only on an object; room is true only when "Invitation" is an object holding
  // "Room".
  auto const invitation = status.is_object() ? status.find("Invitation") : status.end();
  bool const room = invitation != status.end() && invitation->is_object() && invitation->contains("Room");
  NetworkInfo.Text(std::u16string(value<bool>(status, "DirectoryReady", false) ? u"Kimlikle bağlantı hazır."
                                                                               : u"Kimlik internet eşleştirmesi hazırlanıyor.") +
                   u"\nYerel: " + fromUtf8(value<std::string>(status, "LocalHost", "")) + u"\n" +
                   (room ? u"WebRTC internet eşleştirmesi hazır." : u"WebRTC paylaşım başlatılınca hazırlanır."));
  Share.Content(ui::box_value(sharing ? u"Paylaşımı durdur" : u"Paylaşımı başlat"));
}

void SharingCard::toggle(bool copyAfter) {
  auto const& root = window_.root;
  if (toggleBusy || window_.closing.load() || hooks_.updateLocked()) return;
  if (!sharing && !hooks_.open()) {
    hooks_.askSignIn();
    return;
  }
  auto const port = readPort(std::u16string(Port.Text()));
  if (!port || *port < 1024 || *port > 65535 || Address.Text().empty()) {
    showMessage(root, u"Paylaşım başlatılamadı", kBadPort);
    return;
  }

  auto copyInline = findControl<ui::Button>(root, u"CopyInline");
  // Fixes whether the job stops or starts, whatever sharing becomes meanwhile.
  bool const wasSharing = sharing;
  // Captures by reference, so it is used only on this stack (the catch below). The completion
  // re-enables the buttons one by one and leaves CopyInline to refreshStatus.
  auto setBusy = [&](bool busy) {
    toggleBusy = busy;
    copyInline.IsEnabled(!busy);
    Share.IsEnabled(!busy);
    Copy.IsEnabled(!busy);
    Renew.IsEnabled(!busy);
  };
  std::u16string const previousState(State.Text());
  setBusy(true);
  std::u16string busyState = wasSharing ? u"Paylaşım durduruluyor…" : u"Güvenlik duvarı izni kontrol ediliyor…";
  State.Text(busyState);

  // The job takes its own copies of the handle and folder rather than reading the card's members.
  void* host = window_.hostHandle;
  std::string folder = toUtf8(shareFolder);
  try {
    runJob([this, host, port = int(*port), folder = std::move(folder), wasSharing, copyAfter,
            busyState = std::move(busyState)]() mutable {
      std::string error;
      try {
        if (wasSharing) {
          callCore(*coreLibrary, host, {{"Kind", "stop"}}, true, false);
        } else {
          callCore(*coreLibrary, host, {{"Kind", "start"}, {"Port", port}, {"Folder", folder}}, true, false);
          // The WebRTC rendezvous gets up to 20 s to be prepared.
          for (int i = 0; i < kPreparePolls; ++i) {
            auto const info = callCore(*coreLibrary, host, {{"Kind", "info"}}, true, false);
            if (!value<bool>(info, "RtcPreparing", false)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }
      } catch (std::exception const& e) {
        error = e.what();
        // An empty what() is replaced so that the completion still sees a problem.
        if (error.empty()) error = "Bilinmeyen hata.";
      }
      window_.dispatcher.TryEnqueue([this, error = std::move(error), copyAfter, busyState = std::move(busyState)] {
        auto const& root = window_.root;
        if (window_.closing.load()) return;
        toggleBusy = false;
        Share.IsEnabled(true);
        Copy.IsEnabled(true);
        Renew.IsEnabled(true);
        std::u16string problem = fromUtf8(error);
        try {
          // A refresh failure is shown only when the job itself succeeded; the job's own error
          // takes precedence.
          refreshStatus();
        } catch (std::exception const& e) {
          if (problem.empty()) problem = errorText(e);
        }
        bool const editable = !sharing;
        Address.IsEnabled(editable);
        Port.IsEnabled(editable);
        Folder.IsEnabled(editable);
        if (!problem.empty()) {
          // The line said what was under way; it now says how that ended,
          // unless the core has said something newer meanwhile.
          if (!sharing)
            State.Text(u"Paylaşım kapalı · " + problem);
          else if (std::u16string(State.Text()) == busyState)
            State.Text(u"Paylaşım açık · " + problem);
          showMessage(root, u"Paylaşım başlatılamadı", problem);
        } else if (!sharing) {
          State.Text(u"Paylaşım kapalı");
        }
        // Only a start asked for by copyIdentifier passes copyAfter, and the identifier is copied
        // only if sharing actually began.
        if (copyAfter && sharing) {
          copyText(Code.Text());
          window_.log(u"Cihaz kimliği kopyalandı.");
        }
      });
    });
  } catch (std::exception const& e) {
    // No job runs, so no completion would ever undo the busy state.
    setBusy(false);
    State.Text(previousState);
    showMessage(root, u"Paylaşım başlatılamadı", errorText(e));
  }
}

void SharingCard::copyIdentifier() {
  if (toggleBusy || window_.closing.load() || hooks_.updateLocked()) return;
  // Not sharing yet: sharing is started first, and the identifier is copied when that start
  // completes.
  if (!sharing) return toggle(true);
  // Refreshed first, so Code holds the host's current identifier.
  refreshStatus();
  copyText(Code.Text());
  window_.log(u"Cihaz kimliği kopyalandı.");
}

// No await, so the whole renewal runs on the UI thread; the message is shown after the catch
// block.
ui::fire_and_forget SharingCard::renewCode() {
  if (toggleBusy || window_.closing.load()) co_return;
  std::u16string problem;
  try {
    callCore(*coreLibrary, window_.hostHandle, {{"Kind", "renew"}}, true, false);
    refreshStatus();
    window_.log(u"Kod yenilendi; önceki kod yeni bağlantılar için geçersiz.");
  } catch (std::exception const& e) {
    problem = errorText(e);
  }
  if (!problem.empty()) showMessage(window_.root, u"Kod yenilenemedi", problem);
}

// Disconnect runs on a job with its failures ignored; nothing is updated on completion.
void SharingCard::endSession() {
  void* host = window_.hostHandle;
  runJob([host] {
    try {
      callCore(*coreLibrary, host, {{"Kind", "disconnect"}}, true, false);
    } catch (...) {
    }
  });
}

// Takes effect at the next failed lookup, when the retry timer's interval is set.
void setPublicAddressRetry(std::chrono::milliseconds pause) { g_publicAddressRetryMs = pause.count(); }

void SharingCard::offerAddress(std::u16string const& address) {
  // offeredAddress_ starts empty, so an empty box accepts the first offer. If the program offered
  // A and the user then typed B, a later offer C is ignored.
  if (std::u16string(Address.Text()) != offeredAddress_) return;
  offeredAddress_ = address;
  Address.Text(address);
}

void SharingCard::findPublicAddress() {
  void* host = window_.hostHandle;
  runJob([this, host] {
    // The host made early asked already, while the window was being built.
    auto early = takeEarlyAddress();
    // When takeEarlyAddress has a result, it is used instead of a new request to the core.
    auto [address, error] = early ? std::move(*early) : askPublicAddress(*coreLibrary, host);
    window_.dispatcher.TryEnqueue([this, address = std::move(address), error = std::move(error)] {
      if (window_.closing.load()) return;
      if (!error.empty()) {
        // Said once; the lookup goes on until the service answers again.
        if (!publicAddressFailed_)
          hooks_.problem(kPublicAddressProblem, u"Yerel adres kullanılıyor. " + fromUtf8(error),
                         u"Public IP alınamadı; yerel adres kullanılıyor. " + fromUtf8(error));
        publicAddressFailed_ = true;
        // The timer is made once and reused without repeating; each failure restarts it with the
        // current pause, and its tick starts a new lookup, so failures chain until one succeeds.
        if (!publicAddressRetry_) {
          publicAddressRetry_ = window_.dispatcher.CreateTimer();
          publicAddressRetry_.IsRepeating(false);
          publicAddressRetry_.Tick([this](auto&&, auto&&) {
            if (!window_.closing.load()) guarded([&] { findPublicAddress(); });
          });
        }
        publicAddressRetry_.Interval(std::chrono::milliseconds(g_publicAddressRetryMs.load()));
        publicAddressRetry_.Start();
        return;
      }
      // exchange returns the old flag and clears it, so solved is called only after an earlier
      // failure.
      if (std::exchange(publicAddressFailed_, false) && hooks_.solved) hooks_.solved(kPublicAddressProblem);
      // The user's own edits win, also those made before the job began.
      offerAddress(fromUtf8(address));
      window_.log(u"Public IP otomatik alındı.");
      try {
        // A refresh error here is ignored; the address has already been offered.
        refreshStatus();
      } catch (...) {
      }
    });
  });
}

// The log lives in the connection card.
void Main::log(std::u16string_view text) { connection.log(text); }

}  // namespace nativeui
