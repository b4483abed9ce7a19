// End to end on a real X display: a host process of the real library sharing
// an Xvfb of the test's own, a test client drawing on it and reporting its
// input, and viewers on 127.0.0.1: the real library through dlopen, and a
// viewer that reads the host's packets one by one to see which tiles came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <X11/Xutil.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "base/utilities.h"
#include "e2e/viewer_events.h"
#include "platform/image_codec.h"
#include "session/connection_code.h"
#include "session/picture.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "x11/x11_fixture.h"

namespace {

using hv::test::ChildProcess;
using hv::test::CoreLibrary;
using hv::test::ViewerEvents;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr unsigned long kRoot = 0x203040;
constexpr unsigned long kWindow = 0xC05010;

// The viewer's 0..65535 position that the host maps onto this pixel of a
// span of extent pixels.
std::int32_t positionOf(std::int64_t pixel, std::int64_t extent) {
  return std::int32_t((pixel * 65535 + (extent - 2)) / (extent - 1));
}

struct Picture {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  unsigned long at(int x, int y) const {
    const std::uint8_t* p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    return (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
  }
};

// The tiles of each batch, as a viewer that reads every packet sees them.
class PacketViewer {
 public:
  PacketViewer(const std::string& code) {
    const json invitation = hv::parseCode(code);
    wire = hv::connectToHost(invitation, [](const std::string&) {});
    wire->onPacket = [this](const json& packet) {
      std::lock_guard guard(lock);
      const std::string kind = packet.value("Kind", "");
      if (kind == "frame-start") {
        current = {};
      } else if (kind == "tile") {
        current.emplace(packet["X"].get<int>(), packet["Y"].get<int>());
        files[{packet["X"].get<int>(), packet["Y"].get<int>()}] = packet["Data"].get<std::string>();
      } else if (kind == "frame-end") {
        batches.push_back(current);
        arrived.notify_all();
      }
    };
    wire->onClosed = [this] {
      std::lock_guard guard(lock);
      closed = true;
      arrived.notify_all();
    };
    wire->start();
    welcome = wire->request({{"Kind", "hello"}, {"Text", invitation.at("Pin")}, {"X", 1}, {"Y", 1}, {"Ticket", ""}});
  }
  ~PacketViewer() {
    wire->close();
    wire->joinReader();
  }

  // The next batch's tiles; empty when none came in time.
  std::set<std::pair<int, int>> nextBatch(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, timeout, [&] { return !batches.empty() || closed; });
    if (batches.empty()) return {};
    auto batch = batches.front();
    batches.pop_front();
    return batch;
  }

  // The file of the tile at (x, y) as it last came.
  hv::Bytes file(int x, int y) {
    std::lock_guard guard(lock);
    return hv::base64Decode(files[{x, y}]);
  }
  void send(const json& body) { wire->send(body); }

  json welcome;

 private:
  std::map<std::pair<int, int>, std::string> files;
  std::shared_ptr<hv::Wire> wire;
  std::mutex lock;
  std::condition_variable arrived;
  std::set<std::pair<int, int>> current;
  std::deque<std::set<std::pair<int, int>>> batches;
  bool closed = false;
};

class X11Session : public testing::Test {
 protected:
  explicit X11Session(const std::vector<std::string>& serverOptions = {}) : screen(1920, 1080, 24, serverOptions) {}
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
  void SetUp() override { screen.paintRoot(kRoot); }

  std::unique_ptr<ChildProcess> startHost(int grant) {
    return std::make_unique<ChildProcess>("halvio-x11-host",
                                          std::vector<std::string>{screen.name(), std::to_string(grant)});
  }

  void* connect(ChildProcess& host, ViewerEvents& events) {
    void* connection = core.connect(hv::test::utf16(host.expect("READY ")).c_str(), &ViewerEvents::callback, &events);
    host.expect("APPROVAL ");
    return connection;
  }

  json request(void* connection, const json& body) {
    return json::parse(core.call(core.request, connection, body.dump()));
  }

  Picture picture(void* connection) {
    Picture picture;
    const std::int32_t size = core.frame(connection, nullptr, 0, &picture.width, &picture.height);
    if (size <= 0) return picture;
    picture.pixels.resize(std::size_t(size));
    core.frame(connection, picture.pixels.data(), picture.pixels.size(), &picture.width, &picture.height);
    return picture;
  }

  // Waits through frame events until the viewer's picture passes check.
  template <typename Check>
  Picture waitForPicture(void* connection, ViewerEvents& events, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    Picture now;
    while (std::chrono::steady_clock::now() < deadline) {
      now = picture(connection);
      if (now.width > 0 && check(now)) return now;
      events.next("frame", 1s);
    }
    ADD_FAILURE() << "the picture never showed what was expected";
    return now;
  }

  void input(void* connection, json message) {
    message["Kind"] = "input";
    EXPECT_EQ(request(connection, message), json::object());
  }

  hv::test::TestDisplay screen;
  const CoreLibrary& core = CoreLibrary::load();
};

TEST_F(X11Session, TheViewerSeesTheDesktopAndItsInputReachesTheWindows) {
  auto client = hv::test::startClient(screen, 600, 300, 400, 300, kWindow);
  client->writeLine("focus");
  client->expect("FOCUSED");
  auto host = startHost(3);
  ViewerEvents events;
  void* connection = connect(*host, events);
  ASSERT_NE(connection, nullptr);
  const auto welcome = events.next("welcome", 0ms);
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["Monitor"], "screen");
  EXPECT_EQ((*welcome)["Monitors"], json::parse(R"([{"Height":1080,"Id":"screen","Number":1,"Primary":false,"Width":1920}])"));

  // Every pixel as the server holds it: PNG tiles are exact, and with the
  // control right the pointer is not painted in.
  const auto shown = waitForPicture(connection, events, [](const Picture& p) { return p.at(700, 400) == kWindow; });
  ASSERT_EQ(shown.width, 1920);
  ASSERT_EQ(shown.height, 1080);
  int wrong = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const bool inside = x >= 600 && x < 1000 && y >= 300 && y < 600;
      wrong += shown.at(x, y) != (inside ? kWindow : kRoot) || shown.pixels[(std::size_t(y) * 1920 + x) * 4 + 3] != 255;
    }
  EXPECT_EQ(wrong, 0);

  // A click at the position of pixel (700, 400) lands on that pixel.
  const std::int32_t x = positionOf(700, 1920), y = positionOf(400, 1080);
  input(connection, {{"Text", "button"}, {"Number", 1}, {"Flag", true}, {"X", x}, {"Y", y}, {"Monitor", "screen"}});
  input(connection, {{"Text", "button"}, {"Number", 1}, {"Flag", false}, {"X", x}, {"Y", y}, {"Monitor", "screen"}});
  EXPECT_EQ(hv::test::nextReport(*client, "BUTTON "),
            (json{{"Button", 1}, {"Down", true}, {"RootX", 700}, {"RootY", 400}, {"X", 100}, {"Y", 100}}));
  EXPECT_FALSE(hv::test::nextReport(*client, "BUTTON ")["Down"]);

  // Key 0x41 types "a", and with Shift "A".
  const auto key = [&](int code, bool down) {
    input(connection, {{"Text", "key"}, {"Number", code}, {"Flag", down}, {"Monitor", "screen"}});
  };
  key(0x41, true);
  key(0x41, false);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", true}, {"Keysym", "a"}, {"Text", "a"}}));
  hv::test::nextReport(*client, "KEY ");
  key(0x10, true);
  key(0x41, true);
  key(0x41, false);
  key(0x10, false);
  EXPECT_EQ(hv::test::nextReport(*client, "KEY ")["Keysym"], "Shift_L");
  EXPECT_EQ(hv::test::nextReport(*client, "KEY "), (json{{"Down", true}, {"Keysym", "A"}, {"Text", "A"}}));
  hv::test::nextReport(*client, "KEY ");
  hv::test::nextReport(*client, "KEY ");

  // "release" lets go of everything the viewer holds.
  key(0x10, true);
  key(0xA3, true);
  input(connection, {{"Text", "button"}, {"Number", 2}, {"Flag", true}, {"X", x}, {"Y", y}, {"Monitor", "screen"}});
  EXPECT_EQ(hv::test::nextReport(*client, "BUTTON ")["Button"], 3);
  EXPECT_EQ(screen.keysDown(), 2);
  EXPECT_EQ(screen.pointerButtons(), unsigned(Button3Mask));
  input(connection, {{"Text", "release"}, {"Monitor", "screen"}});
  EXPECT_EQ(hv::test::nextReport(*client, "BUTTON "),
            (json{{"Button", 3}, {"Down", false}, {"RootX", 700}, {"RootY", 400}, {"X", 100}, {"Y", 100}}));
  EXPECT_EQ(screen.keysDown(), 0);
  EXPECT_EQ(screen.pointerButtons(), 0u);
  core.close(connection);
}

TEST_F(X11Session, AMovedWindowResendsOnlyTheTilesItCovers) {
  auto client = hv::test::startClient(screen, 100, 100, 200, 150, kWindow);
  auto host = startHost(3);
  PacketViewer viewer(host->expect("READY "));
  EXPECT_EQ(viewer.nextBatch().size(), 12u);  // the first picture is whole
  // Nothing changes, nothing is sent.
  EXPECT_TRUE(viewer.nextBatch(400ms).empty());

  client->writeLine("move 1100 600");
  client->expect("MOVED");
  EXPECT_EQ(viewer.nextBatch(), (std::set<std::pair<int, int>>{{0, 0}, {1024, 512}}));
  client->writeLine("move 1200 700");
  client->expect("MOVED");
  EXPECT_EQ(viewer.nextBatch(), (std::set<std::pair<int, int>>{{1024, 512}}));
  client->writeLine("fill 00FF00");
  client->expect("FILLED");
  EXPECT_EQ(viewer.nextBatch(), (std::set<std::pair<int, int>>{{1024, 512}}));
  EXPECT_TRUE(viewer.nextBatch(400ms).empty());
}

// JPEG tiles, the program's picture setting: a tile that changed in a few
// places is, byte for byte, the file of the whole tile as the screen shows
// it, also where a change crosses the border of two tiles.
TEST_F(X11Session, AJpegTileChangedInPlacesIsTheFileOfTheWholeTile) {
  for (int i = 0; i < 40; ++i)
    screen.fillRect({(i * 97) % 1800, (i * 61) % 1000, (i * 97) % 1800 + 30 + i, (i * 61) % 1000 + 9 + i % 7},
                    0x101010ul * unsigned(i % 15) + 0x0A3050ul);
  auto host = startHost(3);
  PacketViewer viewer(host->expect("READY "));
  EXPECT_EQ(viewer.nextBatch().size(), 12u);
  viewer.send({{"Kind", "quality"}, {"Text", "jpeg"}, {"Number", 95}, {"X", 0}, {"IntervalMs", 33}});
  EXPECT_EQ(viewer.nextBatch().size(), 12u);  // a new setting repaints everything
  const std::vector<std::vector<hv::platform::Rect>> rounds = {
      {{40, 40, 44, 300}},                                   // a thin line down one tile
      {{500, 20, 530, 33}, {1030, 700, 1100, 760}},          // across two tiles, and another tile
      {{1900, 1060, 1920, 1080}, {8, 1070, 200, 1075}},      // the blocks cut by the picture's bottom edge
  };
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    SCOPED_TRACE(round);
    for (const auto& rect : rounds[round]) screen.fillRect(rect, 0xF0E020ul - 0x300000ul * round);
    const auto batch = viewer.nextBatch();
    ASSERT_FALSE(batch.empty());
    XImage* image = XGetImage(screen.connection(), DefaultRootWindow(screen.connection()), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (const auto& [x, y] : batch) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      std::vector<std::uint8_t> want;
      ASSERT_TRUE(hv::platform::encodeJpegRestarts(reinterpret_cast<const std::uint8_t*>(image->data) +
                                                       std::size_t(y) * image->bytes_per_line + std::size_t(x) * 4,
                                                   std::size_t(image->bytes_per_line), std::min(512, 1920 - x),
                                                   std::min(512, 1080 - y), 95, want));
      EXPECT_TRUE(viewer.file(x, y) == want);
    }
    XDestroyImage(image);
  }
}

TEST_F(X11Session, TheViewOnlyViewerSeesThePointerMove) {
  auto host = startHost(1);
  PacketViewer viewer(host->expect("READY "));
  screen.warpPointer(100, 100);
  // The first picture may show the pointer where Xvfb put it or already
  // where the test moved it; wait until the pictures settle.
  viewer.nextBatch();
  while (!viewer.nextBatch(400ms).empty()) {
  }
  screen.warpPointer(1300, 700);
  EXPECT_EQ(viewer.nextBatch(), (std::set<std::pair<int, int>>{{0, 0}, {1024, 512}}));
}

TEST_F(X11Session, TheSelectedMonitorIsStreamedAndClickedOn) {
  screen.defineMonitor("LEFT", {0, 0, 1000, 1080}, false);
  screen.defineMonitor("RIGHT", {1000, 0, 1920, 1080}, true);
  auto client = hv::test::startClient(screen, 0, 0, 1920, 1080, kWindow);
  auto host = startHost(3);
  ViewerEvents events;
  void* connection = connect(*host, events);
  ASSERT_NE(connection, nullptr);
  const auto welcome = events.next("welcome", 0ms);
  ASSERT_TRUE(welcome);
  EXPECT_EQ((*welcome)["Monitor"], "RIGHT");  // the primary one, first in the list
  ASSERT_EQ((*welcome)["Monitors"].size(), 3u);
  EXPECT_EQ((*welcome)["Monitors"][0], json::parse(R"({"Height":1080,"Id":"RIGHT","Number":1,"Primary":true,"Width":920})"));

  const auto first = events.next("frame");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["Monitor"], "RIGHT");
  EXPECT_EQ(picture(connection).width, 920);
  const auto clickAt = [&](std::int32_t x, std::int32_t y, const std::string& monitor) {
    input(connection, {{"Text", "button"}, {"Number", 1}, {"Flag", true}, {"X", x}, {"Y", y}, {"Monitor", monitor}});
    input(connection, {{"Text", "button"}, {"Number", 1}, {"Flag", false}, {"X", x}, {"Y", y}, {"Monitor", monitor}});
    const auto press = hv::test::nextReport(*client, "BUTTON ");
    hv::test::nextReport(*client, "BUTTON ");
    return std::make_pair(press["RootX"].get<int>(), press["RootY"].get<int>());
  };
  EXPECT_EQ(clickAt(0, 0, "RIGHT"), std::make_pair(1000, 0));
  EXPECT_EQ(clickAt(65535, 65535, "RIGHT"), std::make_pair(1919, 1079));
  EXPECT_EQ(clickAt(positionOf(460, 920), positionOf(540, 1080), "RIGHT"), std::make_pair(1460, 540));

  EXPECT_EQ(request(connection, {{"Kind", "monitor"}, {"Monitor", "LEFT"}}), json::object());
  waitForPicture(connection, events, [](const Picture& p) { return p.width == 1000; });
  EXPECT_EQ(clickAt(65535, 0, "LEFT"), std::make_pair(999, 0));

  // Unplugged: the session ends at the next picture.
  screen.deleteMonitor("LEFT");
  EXPECT_TRUE(events.next("closed"));
  core.close(connection);
}

TEST_F(X11Session, AServerThatGoesAwayEndsTheSessionNotTheHost) {
  auto host = startHost(1);
  ViewerEvents events;
  void* connection = connect(*host, events);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(events.next("frame"));
  screen.stopServer();
  EXPECT_TRUE(events.next("closed"));
  core.close(connection);
  host->writeLine("code");
  EXPECT_FALSE(host->expect("CODE ").empty());
  host->writeLine("quit");
  host->expect("BYE");
  EXPECT_EQ(host->wait(), 0);
}

// Small drawings reach the viewer exactly, with every other pixel as it
// was: inside one tile, across the corner of four, over an earlier drawing,
// on the last pixel of the screen. With damage reports only the drawn areas
// are read again; without them (the parameter false) every interval reads
// the whole screen, and a drawing that nothing reported must arrive too.
class DrawnAreas : public X11Session, public testing::WithParamInterface<bool> {
 protected:
  DrawnAreas() : X11Session(GetParam() ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "DAMAGE"}) {}

  using Drawing = std::pair<hv::platform::Rect, unsigned long>;

  // Draws each step in turn and waits until the viewer's picture of shown
  // (a part of the screen) holds every drawing so far and nothing else.
  void drawAndCompare(const hv::platform::Rect& shown, const std::vector<Drawing>& steps) {
    auto host = startHost(3);  // with control, the pointer is not painted in
    ViewerEvents events;
    void* connection = connect(*host, events);
    ASSERT_NE(connection, nullptr);
    std::vector<Drawing> drawn;
    const auto wrongPixels = [&](const Picture& picture) {
      if (picture.width != shown.width() || picture.height != shown.height()) return -1;
      int wrong = 0;
      for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
          const int screenX = x + shown.left, screenY = y + shown.top;
          unsigned long expected = kRoot;
          for (const auto& [rect, colour] : drawn)
            if (screenX >= rect.left && screenX < rect.right && screenY >= rect.top && screenY < rect.bottom)
              expected = colour;
          wrong += picture.at(x, y) != expected;
        }
      return wrong;
    };
    waitForPicture(connection, events, [&](const Picture& picture) { return wrongPixels(picture) == 0; });
    for (const auto& step : steps) {
      screen.fillRect(step.first, step.second);
      drawn.push_back(step);
      const auto now =
          waitForPicture(connection, events, [&](const Picture& picture) { return wrongPixels(picture) == 0; });
      EXPECT_EQ(wrongPixels(now), 0) << "after drawing at " << step.first.left << ", " << step.first.top;
    }
    core.close(connection);
  }
};

TEST_P(DrawnAreas, ReachTheViewerExactly) {
  drawAndCompare({0, 0, 1920, 1080}, {
                                         {{700, 200, 710, 206}, 0xE01020},      // inside the tile at (512, 0)
                                         {{1020, 508, 1030, 516}, 0x10E020},    // across the corner at (1024, 512)
                                         {{702, 201, 705, 203}, kRoot},         // part of the first one, undone
                                         {{1919, 1079, 1920, 1080}, 0x2010E0},  // the last pixel, in the smallest tile
                                     });
}

// A monitor that does not start at the screen's corner: the areas are the
// screen's, the picture is the monitor's.
TEST_P(DrawnAreas, ReachTheViewerOfAMonitorExactly) {
  screen.defineMonitor("LEFT", {0, 0, 1000, 1080}, false);
  screen.defineMonitor("RIGHT", {1000, 0, 1920, 1080}, true);  // shown first, as the primary one
  drawAndCompare({1000, 0, 1920, 1080}, {
                                            {{1500, 600, 1510, 606}, 0xE01020},  // inside the monitor
                                            {{990, 100, 1010, 110}, 0x10E020},   // across its left edge
                                            {{100, 100, 110, 110}, 0x2010E0},    // on the other monitor only
                                            {{1000, 0, 1001, 1}, 0xE0E020},      // its first pixel
                                        });
}

INSTANTIATE_TEST_SUITE_P(Servers, DrawnAreas, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithDamageReports" : "WithoutDamageReports"; });

// At the program's default picture setting (JPEG tiles), small drawings
// change part of a tile: the viewer's picture is exactly what a whole decode
// of each of the host's tile files gives, every other pixel included.
TEST_F(X11Session, JpegTilesShowExactlyTheHostsFilesAfterSmallChanges) {
  auto host = startHost(3);  // with control, the pointer is not painted in
  ViewerEvents events;
  void* connection = connect(*host, events);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(request(connection, {{"Kind", "quality"}, {"Text", "jpeg"}, {"Number", 95}, {"IntervalMs", 33}, {"X", 0}}),
            json::object());
  std::vector<std::pair<hv::platform::Rect, unsigned long>> drawn;
  // The screen as drawn, cut into the host's tiles, each encoded as the host
  // encodes it and decoded whole.
  const auto expected = [&] {
    hv::Picture screenPicture{1920, 1080, std::vector<std::uint8_t>(std::size_t(1920) * 1080 * 4), {}};
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        unsigned long colour = kRoot;
        for (const auto& [rect, c] : drawn)
          if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) colour = c;
        std::uint8_t* p = &screenPicture.pixels[(std::size_t(y) * 1920 + x) * 4];
        p[0] = std::uint8_t(colour);
        p[1] = std::uint8_t(colour >> 8);
        p[2] = std::uint8_t(colour >> 16);
      }
    Picture whole{1920, 1080, std::vector<std::uint8_t>(std::size_t(1920) * 1080 * 4)};
    for (std::uint32_t top = 0; top < 1080; top += 512)
      for (std::uint32_t left = 0; left < 1920; left += 512) {
        const std::uint32_t width = std::min(512u, 1920 - left), height = std::min(512u, 1080 - top);
        const auto file = hv::encodeImage(screenPicture, left, top, width, height, false, 95);
        hv::Picture tile;
        hv::decodeImage(file.data(), file.size(), 512, 512, tile);
        for (std::uint32_t row = 0; row < height; ++row)
          std::memcpy(&whole.pixels[(std::size_t(top + row) * 1920 + left) * 4],
                      &tile.pixels[std::size_t(row) * width * 4], std::size_t(width) * 4);
      }
    return whole;
  };
  const auto wrongPixels = [](const Picture& picture, const Picture& wanted) {
    if (picture.width != wanted.width || picture.height != wanted.height) return -1;
    int wrong = 0;
    for (std::size_t i = 0; i < wanted.pixels.size(); i += 4)
      wrong += std::memcmp(&picture.pixels[i], &wanted.pixels[i], 3) != 0;
    return wrong;
  };
  const std::vector<std::pair<hv::platform::Rect, unsigned long>> steps = {
      {{700, 200, 900, 420}, 0xF0F0F0},   // a window's worth inside the tile at (512, 0)
      {{720, 230, 726, 242}, 0x101010},   // a letter in it
      {{730, 230, 736, 242}, 0xE01020},   // another, in colour
      {{1000, 500, 1040, 530}, 0x10E020}, // across the corner at (1024, 512)
      {{1900, 1070, 1920, 1080}, 0x2010E0},  // the bottom right corner, in the smallest tile
      {{721, 231, 724, 240}, 0xF0F0F0},   // part of the first letter undone
  };
  auto want = expected();
  auto now = waitForPicture(connection, events, [&](const Picture& picture) { return wrongPixels(picture, want) == 0; });
  EXPECT_EQ(wrongPixels(now, want), 0) << "the first picture";
  for (const auto& step : steps) {
    screen.fillRect(step.first, step.second);
    drawn.push_back(step);
    want = expected();
    now = waitForPicture(connection, events, [&](const Picture& picture) { return wrongPixels(picture, want) == 0; });
    EXPECT_EQ(wrongPixels(now, want), 0) << "after drawing at " << step.first.left << ", " << step.first.top;
  }
  core.close(connection);
}

class NoDisplay : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
};

TEST_P(NoDisplay, SharingDoesNotStartAndSaysWhy) {
  ChildProcess host("halvio-x11-host", {GetParam(), "3"});
  EXPECT_EQ(json::parse(host.expect("FAILED ")),
            (json{{"Error", "Ekran paylaşımı için masaüstü bulunamadı (DISPLAY yok veya açılamıyor)."}}));
  EXPECT_EQ(WEXITSTATUS(host.wait()), 1);
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplay, testing::Values("none", ":65001"),
                         [](const auto& info) { return std::string(info.param) == "none" ? "Unset" : "Unreachable"; });

}  // namespace
