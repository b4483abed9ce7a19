// Saving a received file into a folder the user picks.
#include "common.h"
#include "messenger/chat.h"
#include "messenger/chat_files.h"
#include "messenger/directory.h"

namespace nativeui {

// self holds the page alive while the folder picker is open. An empty path, from a cancelled
// picker, or a closed page ends without saving.
ui::fire_and_forget Chat::saveChatFile(nlohmann::json message) {
  auto self = this->self();
  auto folder = co_await pickFolder(page.owner().mainWindow());
  if (folder.empty() || self->page.pageClosed()) co_return;
  self->saveChatFileTo(message, folder);
}

void Chat::saveChatFileTo(nlohmann::json const& message, std::filesystem::path const& folder) {
  // A message without a name key saves as "dosya"; an empty name gets the same from chatSaveName.
  std::u16string const name = message.contains("name") ? fromUtf8(messenger::text(message, "name")) : u"dosya";
  std::u16string text;
  // Each outcome maps to one status text. NotCreated also covers a file of the same name already
  // in the folder, since it is created exclusively.
  switch (writeChatFile(folder, name, messenger::text(message, "value"))) {
    case ChatSaveOutcome::Saved: text = u"Dosya seçtiğiniz klasöre kaydedildi."; break;
    case ChatSaveOutcome::BadContent: text = u"Dosya geçersiz."; break;
    case ChatSaveOutcome::NotCreated: text = u"Dosya kaydedilemedi. Aynı adlı dosya varsa başka klasör seçin."; break;
    case ChatSaveOutcome::NotWritten: text = u"Dosya yazılamadı."; break;
  }
  if (chatStatus) chatStatus.Text(text);
}

}  // namespace nativeui
