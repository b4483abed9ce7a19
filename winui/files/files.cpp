#include "files/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common.h"
#include "viewer/viewer.h"

namespace nativeui {

Files::Files(Viewer* viewer) : viewer(viewer) {}

std::unique_ptr<Files> makeFiles(Viewer* viewer) { return std::make_unique<Files>(viewer); }

void FilesDeleter::operator()(Files* files) const noexcept { delete files; }

void Files::open() {
  if (window && !windowClosed) {
    window.Activate();
    return;
  }
  std::ifstream file(exeFolder() / "Files.xaml", std::ios::binary);
  if (!file) throw std::runtime_error("Files.xaml pakette bulunamadı.");
  std::string const markup((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  root = loadXaml(fromUtf8(markup)).as<ui::Grid>();
  buttons.clear();
  for (char16_t const* name : {u"Upload", u"Download", u"Copy", u"Paste", u"Refresh", u"Up", u"Delete", u"Cancel"})
    buttons[name] = findControl<ui::Button>(root, name);
  pathBox = findControl<ui::TextBox>(root, u"Path");
  filterBox = findControl<ui::TextBox>(root, u"Filter");
  fileList = findControl<ui::ListView>(root, u"List");
  progressBar = findControl<ui::ProgressBar>(root, u"Progress");
  statusText = findControl<ui::TextBlock>(root, u"Status");
  window = ui::Window();
  windowClosed = false;
  window.Content(root);
  window.Closed([this](auto&&, auto&&) { windowClosed = true; });
  window.Activate();
}

void fileCentreSessionClosed(Files& files) {
  if (!files.window || files.windowClosed) return;
  if (files.statusText) files.statusText.Text(u"Bağlantı kesildi · Dosya işlemleri kapalı");
  for (auto& [name, button] : files.buttons)
    if (button) button.IsEnabled(false);
}

void fileCentreProgress(Files& files, double percent, std::u16string const& line) {
  if (!files.window || files.windowClosed) return;
  if (files.progressBar) {
    files.progressBar.IsIndeterminate(false);
    files.progressBar.Value(percent);
  }
  if (files.statusText) files.statusText.Text(line);
}

void closeFileCentreWindow(Files& files) {
  if (files.window && !files.windowClosed) files.window.Close();
}

}  // namespace nativeui
