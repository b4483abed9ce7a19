#pragma once
// The viewer's tests: the program's binding loads the fake core, a main
// window in test mode holds the sessions, and helpers read what the fake
// core was sent and what the page shows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "ui_test_support.h"
#include "viewer/viewer.h"

namespace viewertest {

// The fake core's script functions.
struct Fake {
  explicit Fake(void* module);
  void (*reset)();
  void (*setWelcome)(char const*);
  void (*setConnectFails)(bool);
  void (*setPicture)(int32_t, int32_t, uint32_t);
  uint32_t (*pixel)(int32_t, int32_t);
  uint8_t* (*pictureBytes)();
  void (*reshapeAfterQuery)(int32_t, int32_t);
  void (*send)(void*, char const*, bool);
  void (*sendRaw)(void*, char16_t const*);
  void (*blockRequests)(bool);
  int (*blockedRequests)();
  void (*blockTransfers)(bool);
  int (*blockedTransfers)();
  void (*holdKind)(char const*, bool);
  int (*heldCalls)();
  int (*closedUses)();
  void (*setTransferReply)(char const*, char const*);
  void (*setRequestReply)(char const*, char const*);
  int (*logSize)();
  char const* (*logEntry)(int, int64_t*);
  int (*connections)();
  int (*closes)();
  int (*frameCalls)();
};

struct Sent {
  std::string function;
  nlohmann::json request;
  int64_t ns;
};

class ViewerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A session connected through the fake core and opened, as the connect
  // step does it.
  nativeui::Viewer* connect(char const* welcome = nullptr);
  // Everything the fake core was sent through one function since `from`.
  std::vector<Sent> sent(std::string const& function, int from = 0);
  // The "input" requests' "Text" (keys as "key:<code>:<down>") since `from`.
  std::vector<std::string> inputs(int from = 0);
  // Emits a picture and pulls it, as the frame tick would.
  void showPicture(nativeui::Viewer* session, int32_t width, int32_t height, char const* monitor = "");
  bool waitForLog(std::function<bool(std::vector<Sent> const&)> const& done, std::string const& function = "request");
  // The texts of the open message dialog's body, empty when none is open.
  std::vector<std::u16string> dialogTexts();
  // Closes an open dialog with its button.
  void closeDialog();
  // The newest line of the main window's log, without its time stamp.
  std::u16string lastLog();
  // The button under root whose content is that text.
  static ui::Button findButton(ui::DependencyObject const& root, std::u16string const& text);
  QWidget* widget(ui::UIElement const& element) { return uitest::widgetOf(element); }
  void key(nativeui::Viewer* session, int qtKey, uint32_t x11Code, QString const& text, bool down,
           Qt::KeyboardModifiers mods = Qt::NoModifier);

  static uint32_t fakePixel(int32_t x, int32_t y) { return fake->pixel(x, y); }
  static inline std::unique_ptr<Fake> fake;
  std::unique_ptr<nativeui::Main> main;
};

}  // namespace viewertest
