#pragma once
// The file centre window of one remote session: the members the session's
// own steps drive (progress, status, buttons, the window). The window's
// listing and file operations are built with the file centre itself.
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

class Viewer;

class Files {
 public:
  explicit Files(Viewer* viewer);
  // Shows the window; fails with "Files.xaml pakette bulunamadı." while
  // the markup is missing beside the program.
  void open();

  std::map<std::u16string, ui::Button> buttons;
  Viewer* viewer = nullptr;
  ui::Window window{nullptr};
  ui::Grid root{nullptr};
  ui::TextBox pathBox{nullptr};
  ui::TextBox filterBox{nullptr};
  ui::ListView fileList{nullptr};
  ui::ProgressBar progressBar{nullptr};
  ui::TextBlock statusText{nullptr};
  nlohmann::json listing = nlohmann::json::array();
  nlohmann::json shownEntries = nlohmann::json::array();
  bool busy = false;
  bool windowClosed = false;
};

std::unique_ptr<Files> makeFiles(Viewer* viewer);

// What the session's event step does to its file centre.
void fileCentreSessionClosed(Files& files);
void fileCentreProgress(Files& files, double percent, std::u16string const& line);
void closeFileCentreWindow(Files& files);

}  // namespace nativeui
