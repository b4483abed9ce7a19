// The X11 side of clipboard files and drops, in this process against an Xvfb
// of the test's own: file lists as URIs, the clipboard thread as other
// clients see it, reading lists in pieces, drops onto test targets and the
// lock check.
#include <X11/Xatom.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "clipboard/file_drop.h"
#include "platform/x11/uri_list.h"
#include "platform/x11/x11_drop.h"
#include "platform/x11/x11_selection.h"
#include "support/temp_folder.h"
#include "x11/clipboard_tools.h"
#include "x11/x11_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace x11 = hv::platform::x11;
using hv::test::ChildProcess;
using nlohmann::json;
using namespace std::chrono_literals;

// One row of the UriForms table: name becomes the test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P, and path and uri must turn into each other in both directions.
struct UriCase {
  const char* name;
  std::string path;
  std::string uri;
};

class UriForms : public testing::TestWithParam<UriCase> {};

TEST_P(UriForms, PathAndUriGoBothWays) {
  EXPECT_EQ(x11::fileUri(GetParam().path), GetParam().uri);
  EXPECT_EQ(x11::pathOfUri(GetParam().uri), GetParam().path);
}

// Each case escapes a byte the plain form would misread: '%' becomes %25 so that it is not read
// back as an escape, '#' and '?' would start a fragment or query, multibyte UTF-8 is escaped byte
// by byte in uppercase hex, and a line break would split an entry of a uri-list.
INSTANTIATE_TEST_SUITE_P(
    Paths, UriForms,
    testing::Values(UriCase{"Plain", "/tmp/a.txt", "file:///tmp/a.txt"},
                    UriCase{"Blank", "/tmp/my file", "file:///tmp/my%20file"},
                    UriCase{"Percent", "/tmp/100%", "file:///tmp/100%25"},
                    UriCase{"HashAndQuestion", "/tmp/#1?", "file:///tmp/%231%3F"},
                    UriCase{"Turkish", "/tmp/Paylaşım", "file:///tmp/Payla%C5%9F%C4%B1m"},
                    UriCase{"LineBreak", "/tmp/a\nb", "file:///tmp/a%0Ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading accepts more than writing produces, such as a "localhost" host and an uppercase scheme;
// every refused input gives the empty string rather than an error.
TEST(UriList, ReadsWhatOtherClientsWrite) {
  EXPECT_EQ(x11::pathOfUri("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(x11::pathOfUri("FILE:///tmp/x"), "/tmp/x");
  // Refused: a host other than localhost, another scheme, no "//", an escape that decodes to a NUL
  // byte, a cut-off or non-hex escape, a bare path and the empty string.
  for (const char* refused : {"file://other/tmp/x", "http://host/x", "file:tmp", "file:///tmp/%00x",
                              "file:///tmp/%4", "file:///tmp/%zz", "/tmp/x", ""})
    EXPECT_EQ(x11::pathOfUri(refused), "") << refused;
  // Comment lines, blank lines and non-file URIs are skipped; CRLF and a bare LF both end an
  // entry, and the last entry needs no line end. The cap of 10 is above the three paths kept.
  EXPECT_EQ(x11::pathsOfUriList("# comment\r\nfile:///a\r\n\r\nhttp://x/y\r\nfile:///b%20c\nfile:///d", 10),
            (std::vector<std::string>{"/a", "/b c", "/d"}));
  // With a cap of 2 the third entry is dropped: the cap cuts the list short, it does not refuse
  // it.
  EXPECT_EQ(x11::pathsOfUriList("file:///a\r\nfile:///b\r\nfile:///c\r\n", 2), (std::vector<std::string>{"/a", "/b"}));
  // The GNOME form starts with an action line, "copy" or "cut", that is not itself a path; a list
  // without that first line gives no paths at all.
  EXPECT_EQ(x11::pathsOfGnomeCopiedFiles("copy\nfile:///a\nfile:///b", 10), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(x11::pathsOfGnomeCopiedFiles("cut\nfile:///a", 10), (std::vector<std::string>{"/a"}));
  EXPECT_TRUE(x11::pathsOfGnomeCopiedFiles("file:///a\nfile:///b", 10).empty());
  // uriList ends every URI with CRLF, the last included; gnomeCopiedFiles puts "copy" first, joins
  // with a bare LF and has no line end after the last URI.
  EXPECT_EQ(x11::uriList({"/a b", "/c"}), "file:///a%20b\r\nfile:///c\r\n");
  EXPECT_EQ(x11::gnomeCopiedFiles({"/a b", "/c"}), "copy\nfile:///a%20b\nfile:///c");
}

// Paths long enough that a list of them needs many pieces.
std::vector<std::string> longPaths(std::size_t count, std::size_t length) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    // The index prefix keeps paths distinct, and resize pads with 'x' to exactly length bytes:
    // index 7 and length 12 give "/tmp/7-xxxxx".
    std::string path = "/tmp/" + std::to_string(i) + "-";
    path.resize(length, 'x');
    paths.push_back(path);
  }
  return paths;
}

// Each test gets its own display and a scratch folder that TearDown removes.
class X11Clipboard : public testing::Test {
 protected:
  void SetUp() override { scratch = hv::test::makeTempFolder("hv-clipboard"); }
  void TearDown() override { fs::remove_all(scratch); }

  // Opens a new connection on each call, so every read is a client apart from the owner; a refused
  // target comes back as nullopt rather than blocking, which the UTF8_STRING check below relies
  // on.
  std::optional<std::string> read(const std::string& target) {
    const auto connection = x11::Connection::open(screen.name());
    return x11::readSelection(*connection, "CLIPBOARD", target, 3s);
  }

  hv::test::TestDisplay screen{800, 600};
  fs::path scratch;
};

TEST_F(X11Clipboard, TheOwnerServesLargeListsInPiecesUntilAnotherClientTakesTheClipboard) {
  auto owner = x11::SelectionOwner::start(screen.name(), "CLIPBOARD");
  ASSERT_TRUE(owner);
  const auto paths = longPaths(1000, 150);
  const std::string list = x11::uriList(paths);
  ASSERT_GT(list.size(), 2 * x11::kSelectionChunk);
  ASSERT_TRUE(owner->offer({{"text/uri-list", list}, {"x-special/gnome-copied-files", x11::gnomeCopiedFiles(paths)}}, 3s));
  EXPECT_TRUE(owner->owns());
  // == inside EXPECT_TRUE keeps a failure from printing both lists in full.
  EXPECT_TRUE(hv::test::readClipboardWithXclip(screen.name(), "text/uri-list") == list);
  EXPECT_TRUE(hv::test::readClipboardWithXclip(screen.name(), "x-special/gnome-copied-files") ==
              x11::gnomeCopiedFiles(paths));
  // Beyond the two offered types, the owner must also name TIMESTAMP among its targets.
  EXPECT_THAT(hv::test::readClipboardWithXclip(screen.name(), "TARGETS"),
              testing::AllOf(testing::HasSubstr("text/uri-list"), testing::HasSubstr("x-special/gnome-copied-files"),
                             testing::HasSubstr("TIMESTAMP")));
  EXPECT_TRUE(read("text/uri-list") == list);
  EXPECT_EQ(read("UTF8_STRING"), std::nullopt);  // a target it does not offer is refused, not hung

  auto other = hv::test::ownClipboardWithXclip(screen.connection(), screen.name(), "text/plain", "words", scratch);
  // Polls for up to 5 s, 500 times 10 ms, for the owner to notice it has lost the clipboard.
  for (int i = 0; i < 500 && owner->owns(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(owner->owns());
  // Losing the clipboard leaves the owner's thread running, so the same owner can offer again.
  EXPECT_TRUE(owner->alive());
  EXPECT_EQ(read("text/uri-list"), "words");  // the other client answers now
  // And takes it back for the next list.
  ASSERT_TRUE(owner->offer({{"text/uri-list", "file:///b\r\n"}}, 3s));
  EXPECT_EQ(read("text/uri-list"), "file:///b\r\n");
}

// An answer in pieces that has already begun must run to its end even after the owner stops owning
// the clipboard.
TEST_F(X11Clipboard, APieceByPieceAnswerGoesOnWhenAnotherClientTakesTheClipboardMeanwhile) {
  auto owner = x11::SelectionOwner::start(screen.name(), "CLIPBOARD");
  const std::string list = x11::uriList(longPaths(1000, 200));
  ASSERT_TRUE(owner->offer({{"text/uri-list", list}}, 3s));

  // A requestor of the test's own that takes the first piece only after the
  // clipboard has gone to another client.
  Display* display = screen.connection();
  // The requestor's own window listens for property changes, because each piece of an answer in
  // pieces is signalled by one.
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                      CopyFromParent, CWEventMask, &attributes);
  const Atom property = XInternAtom(display, "TEST_PIECES", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "text/uri-list", False),
                    property, window, CurrentTime);
  XFlush(display);
  XEvent event;
  // Events other than SelectionNotify are skipped until the owner answers.
  do XNextEvent(display, &event);
  while (event.type != SelectionNotify);
  ASSERT_EQ(event.xselection.property, property);
  // Reads the property and deletes it in the same call, and under the INCR protocol that deletion
  // asks for the next piece. Only format-8 data counts as bytes; the announcement, whose format is
  // not 8, gives an empty string and only its type.
  const auto take = [&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::string bytes(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
    const std::string typeName = XGetAtomName(display, type);
    XFree(data);
    return std::make_pair(typeName, bytes);
  };
  const auto announced = take();  // deleting the announcement asks for the first piece
  // An INCR type means the answer follows in pieces.
  EXPECT_EQ(announced.first, "INCR");

  // The clipboard changes hands after the transfer has started but before any piece has been read.
  auto other = hv::test::ownClipboardWithXclip(display, screen.name(), "text/plain", "words", scratch);
  std::string whole;
  for (;;) {
    XNextEvent(display, &event);
    // take's own deletions also raise PropertyNotify; only new values carry a piece.
    if (event.type != PropertyNotify || event.xproperty.state != PropertyNewValue) continue;
    const auto piece = take();
    // A piece of zero length ends the transfer.
    if (piece.second.empty()) break;
    whole += piece.second;
  }
  EXPECT_TRUE(whole == list) << whole.size() << " of " << list.size();
  EXPECT_FALSE(owner->owns());
  EXPECT_TRUE(owner->alive());
  XDestroyWindow(display, window);
}

TEST_F(X11Clipboard, ReadsAListThatAnotherClientServesInPieces) {
  // Above what xclip sends in one property, so that it answers in pieces.
  const auto paths = longPaths(1001, 1200);
  const std::string list = x11::uriList(paths);
  ASSERT_GT(list.size(), 1u << 20);
  auto owner = hv::test::ownClipboardWithXclip(screen.connection(), screen.name(), "text/uri-list", list, scratch);
  const auto whole = read("text/uri-list");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(*whole == list) << whole->size() << " of " << list.size();
  // A cap of 1000 on 1001 paths keeps the first 1000, so the last one kept is paths[999].
  const auto read1000 = x11::pathsOfUriList(*read("text/uri-list"), 1000);
  ASSERT_EQ(read1000.size(), 1000u);
  EXPECT_EQ(read1000.back(), paths[999]);
}

TEST_F(X11Clipboard, AServerThatGoesAwayEndsTheThreadAndNothingElse) {
  auto owner = x11::SelectionOwner::start(screen.name(), "CLIPBOARD");
  ASSERT_TRUE(owner->offer({{"text/uri-list", "file:///a\r\n"}}, 3s));
  screen.stopServer();
  // Polls for up to 5 s for the thread to notice that the server has gone.
  for (int i = 0; i < 500 && owner->alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(owner->alive());
  // With the thread ended, offer fails instead of waiting.
  EXPECT_FALSE(owner->offer({{"text/uri-list", "file:///b\r\n"}}, 1s));
  owner.reset();  // joins a thread that has ended
}

struct DropCase {
  const char* mode;
  hv::platform::DropResult result;
  // said lists the kinds the target reports, with BUTTON turned into PRESS or RELEASE.
  std::vector<std::string> said;  // what the target reports, in order
};

class X11Drop : public testing::TestWithParam<DropCase> {
 protected:
  hv::test::TestDisplay screen{800, 600};
};

TEST_P(X11Drop, TheTargetUnderThePointDecides) {
  ChildProcess target("halvio-xdnd-target", {screen.name(), "100", "100", "300", "200", GetParam().mode});
  // The drop starts only after the target has said READY.
  target.expect("READY");
  const std::vector<std::string> paths = {"/tmp/a b.txt", "/tmp/ç.bin"};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(x11::dropFiles(screen.name(), paths, 250, 180, {1000ms, 2000ms}), GetParam().result);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(screen.pointerButtons(), 0u);  // the button never stays down
  // The silent target never answers, so dropFiles returns only after waiting at least the first of
  // its two durations.
  if (std::string(GetParam().mode) == "silent") {
    EXPECT_GE(took, 1000ms);
  }

  // Everything the target saw, in order; the button goes down and comes up
  // over it as in a user's drag.
  std::vector<std::string> said;
  std::map<std::string, json> details;
  // Reads until 500 ms pass with no line. Each line is a kind word, optionally followed by JSON,
  // and details keeps the last JSON of each kind.
  while (const auto line = target.readLine(500ms)) {
    const auto blank = line->find(' ');
    const std::string kind = line->substr(0, blank);
    said.push_back(kind == "BUTTON" ? (line->find("true") != std::string::npos ? "PRESS" : "RELEASE") : kind);
    if (blank != std::string::npos) details[kind] = json::parse(line->substr(blank + 1));
  }
  EXPECT_EQ(said, GetParam().said);
  // Only an accepted drop gets DROP details; the URIs use uriList's escaping, so "ç" arrives as
  // %C3%A7.
  if (GetParam().result == hv::platform::DropResult::copied) {
    EXPECT_EQ(details["ENTER"], (json{{"Types", {"text/uri-list"}}, {"Version", 5}}));
    EXPECT_EQ(details["POSITION"], (json{{"Action", "XdndActionCopy"}, {"X", 250}, {"Y", 180}}));
    EXPECT_EQ(details["DROP"],
              (json{{"Uris", "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%A7.bin\r\n"}, {"X", 250}, {"Y", 180}}));
  }
}

using Said = std::vector<std::string>;
// In every case the button goes down and comes up. An accepting target gets DROP after the
// release, a refusing or silent one gets LEAVE before it, and a plain window gets no drag messages
// at all.
INSTANTIATE_TEST_SUITE_P(
    Targets, X11Drop,
    testing::Values(
        DropCase{"accept", hv::platform::DropResult::copied, Said{"PRESS", "ENTER", "POSITION", "RELEASE", "DROP"}},
        DropCase{"refuse", hv::platform::DropResult::refused, Said{"PRESS", "ENTER", "POSITION", "LEAVE", "RELEASE"}},
        DropCase{"silent", hv::platform::DropResult::refused, Said{"PRESS", "ENTER", "POSITION", "LEAVE", "RELEASE"}},
        DropCase{"plain", hv::platform::DropResult::refused, Said{"PRESS", "RELEASE"}}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST(X11DropPlace, APointOffTheScreenIsRefusedBeforeAnythingMoves) {
  hv::test::TestDisplay screen{800, 600};
  screen.warpPointer(10, 10);
  // On an 800-wide screen 800 is one column past the last one and -1 is one before the first; both
  // are refused, and the pointer stays at (10, 10), which XQueryPointer confirms.
  EXPECT_EQ(x11::dropFiles(screen.name(), {"/tmp/a"}, 800, 10), hv::platform::DropResult::outside);
  EXPECT_EQ(x11::dropFiles(screen.name(), {"/tmp/a"}, -1, 10), hv::platform::DropResult::outside);
  Window root, child;
  int rootX = 0, rootY = 0, x, y;
  unsigned mask;
  XQueryPointer(screen.connection(), DefaultRootWindow(screen.connection()), &root, &child, &rootX, &rootY, &x, &y,
                &mask);
  EXPECT_EQ(std::make_pair(rootX, rootY), std::make_pair(10, 10));
  EXPECT_EQ(x11::dropFiles(":65002", {"/tmp/a"}, 1, 1), hv::platform::DropResult::unreachable);
}

TEST(X11ScreenLock, TheScreenSaverOrAKeyboardGrabLocksTheScreen) {
  hv::test::TestDisplay screen{800, 600};
  // The screen saver counts as locked while active; reset makes it unlocked again.
  EXPECT_EQ(x11::screenState(screen.name()), hv::platform::ScreenState::unlocked);
  hv::test::runTool({"xset", "-display", screen.name(), "s", "activate"});
  EXPECT_EQ(x11::screenState(screen.name()), hv::platform::ScreenState::locked);
  hv::test::runTool({"xset", "-display", screen.name(), "s", "reset"});
  EXPECT_EQ(x11::screenState(screen.name()), hv::platform::ScreenState::unlocked);
  // A locker holds the keyboard.
  Display* display = screen.connection();
  ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  // XSync makes sure the grab has reached the server before screenState asks on its own
  // connection.
  XSync(display, False);
  EXPECT_EQ(x11::screenState(screen.name()), hv::platform::ScreenState::locked);
  XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  EXPECT_EQ(x11::screenState(screen.name()), hv::platform::ScreenState::unlocked);
  EXPECT_EQ(x11::screenState(":65002"), hv::platform::ScreenState::unreachable);
}

// The core's drop on a locked screen names the desktop this host runs. The
// core reads DISPLAY once, at its first use: no other test here uses it.
TEST(X11ScreenLock, ADropOnALockedScreenNamesTheLinuxDesktop) {
  hv::test::TestDisplay screen{800, 600};
  // Set before the first hv call that reads DISPLAY.
  setenv("DISPLAY", screen.name().c_str(), 1);
  hv::test::runTool({"xset", "-display", screen.name(), "s", "activate"});
  ASSERT_EQ(x11::screenState(screen.name()), hv::platform::ScreenState::locked);
  std::string text;
  // If no exception is thrown, text stays empty and the starts_with check fails.
  try {
    hv::dropFiles({"/etc/hostname"}, 10, 10);
  } catch (std::exception const& error) {
    text = error.what();
  }
  EXPECT_TRUE(text.starts_with("Uzak Linux masaüstü kilitli veya güvenli masaüstü açık.")) << text;
  // Resets the screen saver so that the display is left unlocked.
  hv::test::runTool({"xset", "-display", screen.name(), "s", "reset"});
}

}  // namespace
