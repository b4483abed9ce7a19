// The shared window functions and named-control lookup of the program.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common.h"
#include "ui/detail/element.h"
#include "ui_test_support.h"

using namespace ui;
using uitest::kNs;

namespace {

// GSettings picks its backend once, at first use: the in-process one keeps the
// desktop switches of the test away from the user's own.
int const memorySettings = (setenv("GSETTINGS_BACKEND", "memory", 1), 0);

std::u16string mainPage() {
  // The page has three named elements, Logs, Share and State, that the lookup and dialog tests
  // reach, and it has colours for the high-contrast rewrite to act on.
  return std::u16string(u"<Grid") + kNs +
         u" Background='#0B101A'>"
         u"<StackPanel x:Name='Logs'/>"
         u"<Button x:Name='Share' Content='Paylaş'/>"
         u"<TextBlock x:Name='State' Text='Hazır' Foreground='#EEF2FC'/>"
         u"</Grid>";
}

// ---------------------------------------------------------------- high contrast

TEST(HighContrast, EnvironmentOverrideIsReadAtEveryCall) {
  {
    uitest::ScopedEnv on("HALVIO_HIGH_CONTRAST", "1");
    // isHighContrast reads the variable again on each call, so the value set in this block changes
    // its answer without any restart.
    EXPECT_TRUE(nativeui::isHighContrast());
  }
  uitest::ScopedEnv off("HALVIO_HIGH_CONTRAST", "0");
  EXPECT_FALSE(nativeui::isHighContrast());
}

TEST(HighContrast, TheDesktopSwitchesAreReadAtEveryCall) {
  // The schema is looked up first because g_settings_new aborts the process for a schema that is
  // not installed; without it the test is skipped.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.interface", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "no desktop accessibility schema installed";
  g_settings_schema_unref(schema);
  // Both overrides are set empty so that only the desktop switch decides; an empty override forces
  // neither on nor off.
  uitest::ScopedEnv noOverride("HALVIO_HIGH_CONTRAST", "");
  uitest::ScopedEnv noTheme("GTK_THEME", "");
  // The writes go to the in-memory backend chosen at the top of the file.
  GSettings* desktop = g_settings_new("org.gnome.desktop.a11y.interface");
  g_settings_set_boolean(desktop, "high-contrast", FALSE);
  EXPECT_FALSE(nativeui::isHighContrast());
  // Switched on and off again while the program runs: each call sees it.
  g_settings_set_boolean(desktop, "high-contrast", TRUE);
  EXPECT_TRUE(nativeui::isHighContrast());
  g_settings_set_boolean(desktop, "high-contrast", FALSE);
  EXPECT_FALSE(nativeui::isHighContrast());
  g_object_unref(desktop);
}

TEST(HighContrast, SubstitutionReplacesUpperCaseColoursAndWhiteEverywhere) {
  // Only the colour as written in upper case is replaced; "#111a28" in lower case stays as it is.
  // "White" is replaced wherever it appears, even inside "Whiteboard".
  EXPECT_EQ(nativeui::highContrastMarkup(u"Background=\"#111A28\" Foreground=\"#111a28\""),
            u"Background=\"{ThemeResource SystemColorWindowColor}\" Foreground=\"#111a28\"");
  EXPECT_EQ(nativeui::highContrastMarkup(u"Whiteboard White"),
            u"{ThemeResource SystemColorHighlightTextColor}board {ThemeResource SystemColorHighlightTextColor}");
  // Every table entry, and a replacement is never searched again.
  EXPECT_EQ(nativeui::highContrastMarkup(u"#7652FF#42D092#2B254E"),
            u"{ThemeResource SystemColorHighlightColor}{ThemeResource SystemColorWindowTextColor}"
            u"{ThemeResource SystemColorHighlightColor}");
}

TEST(HighContrast, LoadXamlBindsTheWindowColourOnlyInHighContrast) {
  std::u16string page = std::u16string(u"<Grid") + kNs +
                        u"><Border x:Name='Upper' Background='#111A28'/><Border x:Name='Lower' Background='#111a28'/>"
                        u"<TextBlock x:Name='T' Text='Snow White'/></Grid>";
  Color window = SystemColors::Get(SystemColorKind::Window);
  {
    uitest::ScopedEnv on("HALVIO_HIGH_CONTRAST", "1");
    // With high contrast on, loadXaml rewrites the markup before parsing it. Upper's upper-case
    // colour becomes the Window system colour, while Lower's lower-case colour is left as written.
    auto root = nativeui::loadXaml(page);
    EXPECT_EQ(root.FindName(u"Upper").as<Border>().Background().as<SolidColorBrush>().Color(), window);
    // The literal "#111a28" parses as an opaque colour, so the alpha byte is 0xFF.
    EXPECT_EQ(root.FindName(u"Lower").as<Border>().Background().as<SolidColorBrush>().Color(), (Color{0xFF, 0x11, 0x1A, 0x28}));
    // Inside a longer text the colour name is replaced by the resource's text.
    EXPECT_EQ(root.FindName(u"T").as<TextBlock>().Text(), u"Snow {ThemeResource SystemColorHighlightTextColor}");
  }
  // After the block has ended, the same markup loads with no rewriting.
  auto root = nativeui::loadXaml(page);
  EXPECT_EQ(root.FindName(u"Upper").as<Border>().Background().as<SolidColorBrush>().Color(), (Color{0xFF, 0x11, 0x1A, 0x28}));
  EXPECT_EQ(root.FindName(u"T").as<TextBlock>().Text(), u"Snow White");
}

TEST(HighContrast, MakeBrushUsesTheNamedSystemColourWithFullAlpha) {
  Color fixed = nativeui::argb(0xFF1B2433);
  // With high contrast off, makeBrush keeps the given colour whatever name is passed.
  EXPECT_EQ(nativeui::makeBrush(fixed, u"SystemColorButtonFaceColor").Color(), fixed);
  uitest::ScopedEnv on("HALVIO_HIGH_CONTRAST", "1");
  Color face = SystemColors::Get(SystemColorKind::ButtonFace);
  EXPECT_EQ(face.A, 0xFF);
  EXPECT_EQ(nativeui::makeBrush(fixed, u"SystemColorButtonFaceColor").Color(), face);
  EXPECT_EQ(nativeui::makeBrush(fixed, u"SystemColorHighlightColor").Color(), SystemColors::Get(SystemColorKind::Highlight));
  EXPECT_EQ(nativeui::makeBrush(fixed, u"SystemColorWindowColor").Color(), SystemColors::Get(SystemColorKind::Window));
  // With high contrast on, each known name maps to its system colour, and an unknown name falls
  // back to Window.
  EXPECT_EQ(nativeui::makeBrush(fixed, u"AnyOtherName").Color(), SystemColors::Get(SystemColorKind::Window));
}

TEST(HighContrast, LoadXamlRejectsARootThatIsNoElement) {
  // A brush root parses but is no element, so it throws hresult_no_interface. Markup that is cut
  // off fails to parse and throws hresult_error.
  EXPECT_THROW(nativeui::loadXaml(std::u16string(u"<SolidColorBrush") + kNs + u"/>"), hresult_no_interface);
  EXPECT_THROW(nativeui::loadXaml(u"<Grid"), hresult_error);
}

// ---------------------------------------------------------------- builders

TEST(Builders, MakeButtonTextStackAndCard) {
  // With the second argument true, makeButton gives the accent colours. It also copies the text
  // into the automation name, so assistive tools read the same label.
  auto b = nativeui::makeButton(u"Bağlan", true);
  EXPECT_EQ(unbox_value<hstring>(b.Content()), u"Bağlan");
  EXPECT_EQ(b.Padding(), (Thickness{18, 11, 18, 11}));
  EXPECT_EQ(b.CornerRadius(), (CornerRadius{8, 8, 8, 8}));
  EXPECT_EQ(b.MinHeight(), 44);
  EXPECT_EQ(b.Background().as<SolidColorBrush>().Color(), nativeui::argb(0xFF7652FF));
  EXPECT_EQ(b.Foreground().as<SolidColorBrush>().Color(), nativeui::argb(0xFFFFFFFF));
  EXPECT_EQ(b.BorderBrush().as<SolidColorBrush>().Color(), nativeui::argb(0xFFA6B2CA));
  EXPECT_EQ(AutomationProperties::GetName(b), u"Bağlan");
  // With the second argument false, it gives the plain colour pair instead.
  auto plain = nativeui::makeButton(u"Kopyala", false);
  EXPECT_EQ(plain.Background().as<SolidColorBrush>().Color(), nativeui::argb(0xFF1B2433));
  EXPECT_EQ(plain.Foreground().as<SolidColorBrush>().Color(), nativeui::argb(0xFFEEF2FC));

  // With the third argument true, the weight is 600 and the text wraps; with it false, the weight
  // is 400.
  auto t = nativeui::makeText(u"Uzak ekran", 12, true, true);
  EXPECT_EQ(t.FontSize(), 12);
  EXPECT_EQ(t.FontWeight().Weight, 600);
  EXPECT_EQ(t.TextWrapping(), TextWrapping::Wrap);
  EXPECT_EQ(t.Foreground().as<SolidColorBrush>().Color(), nativeui::argb(0xFFA6B2CA));
  EXPECT_EQ(nativeui::makeText(u"x", 14, false, false).FontWeight().Weight, 400);

  // With the second argument true, makeStack lays out horizontally with spacing 10; with it false,
  // vertically with spacing 14. Either way it uses the dark theme and keeps the children in the
  // order given.
  auto h = nativeui::makeStack({t, b}, true);
  EXPECT_EQ(h.Orientation(), Orientation::Horizontal);
  EXPECT_EQ(h.Spacing(), 10);
  EXPECT_EQ(h.RequestedTheme(), ElementTheme::Dark);
  ASSERT_EQ(h.Children().Size(), 2u);
  EXPECT_EQ(h.Children().GetAt(0), t);
  auto v = nativeui::makeStack({}, false);
  EXPECT_EQ(v.Orientation(), Orientation::Vertical);
  EXPECT_EQ(v.Spacing(), 14);

  // The second argument becomes the card's padding on all four sides.
  auto card = nativeui::makeCard(h, 18);
  EXPECT_EQ(card.Child(), h);
  EXPECT_EQ(card.Padding(), (Thickness{18, 18, 18, 18}));
  EXPECT_EQ(card.CornerRadius(), (CornerRadius{12, 12, 12, 12}));
  EXPECT_EQ(card.BorderThickness(), (Thickness{1, 1, 1, 1}));
  EXPECT_EQ(card.Background().as<SolidColorBrush>().Color(), nativeui::argb(0xFF111A28));
  EXPECT_EQ(card.BorderBrush().as<SolidColorBrush>().Color(), nativeui::argb(0xFF29364B));
}

TEST(Builders, SetEnabledDeepReachesEveryControlInTheTree) {
  auto inner = nativeui::makeButton(u"İç", false);
  auto box = TextBox();
  auto card = nativeui::makeCard(nativeui::makeStack({inner, box, nativeui::makeText(u"t", 12, false, false)}, false), 10);
  ContentControl outer;
  outer.Content(card);
  // setEnabledDeep reaches the button and the text box through the content control, the card's
  // border and the stack panel.
  nativeui::setEnabledDeep(outer, false);
  EXPECT_FALSE(outer.IsEnabled());
  EXPECT_FALSE(inner.IsEnabled());
  EXPECT_FALSE(box.IsEnabled());
  nativeui::setEnabledDeep(outer, true);
  EXPECT_TRUE(inner.IsEnabled());
  EXPECT_TRUE(box.IsEnabled());
  // Disabling only the outer control still disables what is inside it.
  outer.IsEnabled(false);
  EXPECT_FALSE(inner.IsEnabled());
}

// ---------------------------------------------------------------- avatar

class Fetches {
 public:
  std::vector<std::string> urls() {
    // Returns a copy taken under the lock, so the caller can read it while record may still be
    // appending.
    std::lock_guard lock(m_);
    return urls_;
  }
  void record(std::string const& u) {
    std::lock_guard lock(m_);
    urls_.push_back(u);
  }

 private:
  std::mutex m_;
  std::vector<std::string> urls_;
};

class Avatar : public ::testing::Test {
 protected:
  // Each test installs a fetcher that records the address it is given and returns fixed PNG bytes,
  // so no network is used.
  void SetUp() override {
    fetches_ = std::make_shared<Fetches>();
    // The lambda holds its own shared_ptr, so a fetch that runs late still has a live Fetches to
    // write to.
    nativeui::setImageFetcher([f = fetches_](std::string const& url) {
      f->record(url);
      // A 1x1 PNG, as the image host would send.
      static const uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                                    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                                    0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
                                    0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
                                    0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
      return std::vector<uint8_t>(std::begin(png), std::end(png));
    });
  }
  // Clearing the fetcher keeps this fixture's fake from serving the tests that follow.
  void TearDown() override { nativeui::setImageFetcher(nullptr); }
  std::shared_ptr<Fetches> fetches_;
};

TEST_F(Avatar, SameAddressLoadsOnce) {
  PersonPicture p;
  std::string url = "https://lh3.googleusercontent.com/a/photo=s96";
  bool opened = false;
  nativeui::setAvatar(p, url);
  auto image = p.ProfilePicture().as<BitmapImage>();
  // The handler is attached after the first setAvatar; the test relies on the image opening only
  // while events are pumped.
  image.ImageOpened([&](auto&&, auto&&) { opened = true; });
  // The same address a second time keeps the same BitmapImage and fetches nothing more, so exactly
  // one address is recorded.
  nativeui::setAvatar(p, url);
  EXPECT_EQ(p.ProfilePicture(), image);
  ASSERT_TRUE(uitest::pumpUntil([&] { return opened; }));
  EXPECT_EQ(image.PixelWidth(), 1);
  EXPECT_EQ(fetches_->urls(), std::vector<std::string>{url});
  // Tag keeps the loaded address as UTF-16, which is how a repeated address is recognised.
  EXPECT_EQ(unbox_value<hstring>(p.Tag()), nativeui::fromUtf8(url));
}

TEST_F(Avatar, OtherSchemesAndHostsChangeNothing) {
  PersonPicture p;
  std::string good = "https://googleusercontent.com/x";
  nativeui::setAvatar(p, good);
  auto image = p.ProfilePicture();
  ASSERT_TRUE(image);
  // Each of these is refused: plain http, a look-alike host that only ends in the same letters,
  // the host followed by another domain, the host name in the path, ftp, text that is not a URL,
  // and https with no host. A refused address leaves both the picture and the Tag as they were.
  for (std::string bad : {"http://lh3.googleusercontent.com/a", "https://evilgoogleusercontent.com/a",
                          "https://googleusercontent.com.example.org/a", "https://example.org/googleusercontent.com",
                          "ftp://lh3.googleusercontent.com/a", "not a url at all", "https://"}) {
    nativeui::setAvatar(p, bad);
    EXPECT_EQ(p.ProfilePicture(), image) << bad;
    EXPECT_EQ(unbox_value<hstring>(p.Tag()), nativeui::fromUtf8(good)) << bad;
  }
  // drain runs the queued work first, so a fetch started by a refused address would also be
  // recorded. The equality check below would then catch it.
  uitest::drain();
  ASSERT_TRUE(uitest::pumpUntil([&] { return fetches_->urls().size() == 1; }));
  EXPECT_EQ(fetches_->urls(), std::vector<std::string>{good});
}

TEST_F(Avatar, EmptyAddressClearsPictureAndTag) {
  PersonPicture p;
  nativeui::setAvatar(p, "https://lh5.googleusercontent.com/b");
  ASSERT_TRUE(p.ProfilePicture());
  nativeui::setAvatar(p, "");
  // An empty address clears both the picture and the Tag.
  EXPECT_FALSE(p.ProfilePicture());
  EXPECT_FALSE(p.Tag());
  // After clearing, the same address loads again.
  nativeui::setAvatar(p, "https://lh5.googleusercontent.com/b");
  ASSERT_TRUE(uitest::pumpUntil([&] { return fetches_->urls().size() == 2; }));
}

TEST(AvatarHost, SuffixMatchesOnALabelBoundary) {
  // The host must equal the domain or end in "." followed by it. A bare ".com" or an empty host
  // never matches.
  EXPECT_TRUE(nativeui::isAvatarHost(u"googleusercontent.com"));
  EXPECT_TRUE(nativeui::isAvatarHost(u"lh3.googleusercontent.com"));
  EXPECT_FALSE(nativeui::isAvatarHost(u"evilgoogleusercontent.com"));
  EXPECT_FALSE(nativeui::isAvatarHost(u"googleusercontent.com.evil"));
  EXPECT_FALSE(nativeui::isAvatarHost(u""));
  EXPECT_FALSE(nativeui::isAvatarHost(u".com"));
}

// ---------------------------------------------------------------- clipboard

TEST(Clipboard, FileListGivesTheFirstThousandInOrder) {
  QList<QUrl> urls;
  for (int i = 0; i < 1500; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/tmp/halvio/dosya-%1.txt").arg(i));
  // QClipboard::setMimeData takes ownership of data, so it is never deleted here.
  auto* data = new QMimeData;
  data->setUrls(urls);
  QGuiApplication::clipboard()->setMimeData(data);
  // Of 1500 local files, only the first 1000 are returned, in clipboard order, so index 999 is the
  // last one.
  auto files = nativeui::clipboardFiles(0);
  ASSERT_EQ(files.size(), 1000u);
  EXPECT_EQ(files.front(), std::filesystem::path("/tmp/halvio/dosya-0.txt"));
  EXPECT_EQ(files.back(), std::filesystem::path("/tmp/halvio/dosya-999.txt"));
}

TEST(Clipboard, OnlyLocalFilesCountAndTextIsNoFileList) {
  auto* data = new QMimeData;
  data->setUrls({QUrl(QStringLiteral("https://example.org/a")), QUrl::fromLocalFile(QStringLiteral("/tmp/ğüş ı.txt"))});
  QGuiApplication::clipboard()->setMimeData(data);
  // The https URL is dropped as not local. The non-ASCII local path survives the conversion to
  // std::filesystem::path.
  EXPECT_EQ(nativeui::clipboardFiles(0), std::vector<std::filesystem::path>{std::filesystem::path(u8"/tmp/ğüş ı.txt")});
  nativeui::copyText(u"123456789");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("123456789"));
  // Plain text replaces the file list, so nothing is returned.
  EXPECT_TRUE(nativeui::clipboardFiles(0).empty());
}

// ---------------------------------------------------------------- lookup

TEST(FindControl, ReturnsTheNamedControl) {
  auto root = nativeui::loadXaml(mainPage());
  // findControl looks the element up by name and casts it to the type asked for.
  auto share = nativeui::findControl<Button>(root, u"Share");
  EXPECT_EQ(unbox_value<hstring>(share.Content()), u"Paylaş");
  EXPECT_TRUE(nativeui::findControl<StackPanel>(root, u"Logs"));
}

TEST(FindControl, WrongTypeFailsWithTheNoInterfaceError) {
  auto root = nativeui::loadXaml(mainPage());
  try {
    nativeui::findControl<TextBlock>(root, u"Share");
    FAIL();
  } catch (hresult_error const& e) {
    // A name found with the wrong type throws the COM no-interface code and its standard message.
    EXPECT_EQ(e.code(), static_cast<int32_t>(0x80004002));
    EXPECT_EQ(std::string(e.what()), "No such interface supported");
  }
}

TEST(FindControl, MissingNameAndNullRootHaveTheirTexts) {
  auto root = nativeui::loadXaml(mainPage());
  try {
    nativeui::findControl<Button>(root, u"Bağlan");
    FAIL();
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), "Native control missing: Bağlan");
    // A missing name throws a plain std::runtime_error that carries the name, not an
    // hresult_error. A null root throws its own message.
    EXPECT_EQ(dynamic_cast<hresult_error const*>(&e), nullptr);
  }
  try {
    nativeui::findControl<Button>(nullptr, u"Share");
    FAIL();
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(std::string(e.what()), "Native screen root is unavailable");
  }
}

// ---------------------------------------------------------------- text, files, windows, dialogs

TEST(Text, ConversionsKeepTurkishAndReplaceInvalidBytes) {
  EXPECT_EQ(nativeui::fromUtf8("ğüşıöç İı"), u"ğüşıöç İı");
  EXPECT_EQ(nativeui::toUtf8(u"ğüşıöç İı"), "ğüşıöç İı");
  EXPECT_EQ(nativeui::fromUtf8(""), u"");
  // The invalid byte 0xFF becomes U+FFFD. A lone high surrogate becomes U+FFFD's UTF-8 form.
  EXPECT_EQ(nativeui::fromUtf8("a\xFF"), u"a\uFFFD");
  EXPECT_EQ(nativeui::toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Files, ExeFolderIsTheFolderOfTheRunningProgram) {
  // The folder of the running program is read from /proc/self/exe, the link Linux keeps to the
  // executable.
  EXPECT_EQ(nativeui::exeFolder(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(Windows, SetupWindowSizesInDeviceIndependentPixelsAndSetsTheTitle) {
  Window w;
  nativeui::setupWindow(w, 1584, 992, u"Halvio · 1.2");
  EXPECT_EQ(w.Title(), u"Halvio · 1.2");
  uint32_t dpi = w.Dpi();
  // The size is given in device-independent pixels and scaled by dpi/96 with integer division; at
  // 144 dpi, 1584 × 144 / 96 = 2376.
  EXPECT_EQ(w.AppWindow().Size(), (SizeInt32{static_cast<int32_t>(1584 * dpi / 96), static_cast<int32_t>(992 * dpi / 96)}));
  EXPECT_NE(nativeui::windowHandle(w), 0u);
}

TEST(Windows, ShowMessageShowsTitleTextAndTamamAndFinishesOnClose) {
  auto root = nativeui::loadXaml(mainPage());
  auto w = uitest::showWindow(root, 900, 600);
  // showMessage returns at once with an action that is still running; the dialog appears only
  // after events are drained.
  auto action = nativeui::showMessage(root, u"Uzak masaüstü", u"Önce bağlantı merkezinden bir bilgisayara bağlanın.");
  EXPECT_EQ(action.Status(), AsyncStatus::Started);
  uitest::drain();
  QWidget* top = uitest::topWidget(w);
  // The dialog's close button is the only button the overlay holds.
  Button tamam{nullptr};
  TextBlock body{nullptr};
  // The walk visits the dialog's whole visual tree. It keeps the last visible Button it meets and
  // the TextBlock whose text begins like the message body.
  std::function<void(DependencyObject const&)> walk = [&](DependencyObject const& d) {
    if (auto b = d.try_as<Button>(); b && b.Visibility() == Visibility::Visible) tamam = b;
    if (auto t = d.try_as<TextBlock>(); t && t.Text().starts_with(u"Önce")) body = t;
    for (int i = 0; i < VisualTreeHelper::GetChildrenCount(d); ++i) walk(VisualTreeHelper::GetChild(d, i));
  };
  for (QWidget* child : top->findChildren<QWidget*>()) {
    auto* el = dynamic_cast<detail::ElementWidget*>(child);
    // Only widgets whose element is a ContentDialog are walked, wrapped as a DependencyObject that
    // shares the element's ownership.
    if (el && el->owner && el->owner->typeName() == "ContentDialog")
      walk(DependencyObject(detail::take, el->owner->shared_from_this()));
  }
  ASSERT_TRUE(tamam);
  ASSERT_TRUE(body);
  EXPECT_EQ(unbox_value<hstring>(tamam.Content()), u"Tamam");
  EXPECT_EQ(body.FontSize(), 14);
  // Clicking the close button completes the action.
  uitest::click(w, tamam);
  ASSERT_TRUE(uitest::pumpUntil([&] { return action.Status() == AsyncStatus::Completed; }));
  // A second message while one is open fails inside its own action only.
  auto first = nativeui::showMessage(root, u"A", u"B");
  // While the first dialog is open, the second action fails on its own. Closing the window then
  // completes the first.
  auto second = nativeui::showMessage(root, u"C", u"D");
  EXPECT_EQ(second.Status(), AsyncStatus::Error);
  EXPECT_EQ(first.Status(), AsyncStatus::Started);
  w.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return first.Status() == AsyncStatus::Completed; }));
}

// The program's message, "Tamam" alone, answered from the keyboard as a
// person does at once: Enter, Space or Escape.
TEST(Windows, ShowMessageIsAnsweredWithEnterSpaceOrEscape) {
  auto root = nativeui::loadXaml(mainPage());
  auto w = uitest::showWindow(root, 900, 600);
  struct Key {
    char const* name;
    int key;
    char const* text;
  };
  for (Key const& k : {Key{"Enter", Qt::Key_Return, "\r"}, Key{"keypad Enter", Qt::Key_Enter, "\r"},
                       Key{"Space", Qt::Key_Space, " "}, Key{"Escape", Qt::Key_Escape, "\x1b"}}) {
    SCOPED_TRACE(k.name);
    auto action = nativeui::showMessage(root, u"İşlem tamamlanamadı", u"Çekirdek yanıt vermedi.");
    uitest::drain();
    QWidget* keyboard = QApplication::focusWidget();
    ASSERT_NE(keyboard, nullptr);
    uitest::pressKey(keyboard, k.key, QString::fromLatin1(k.text));
    EXPECT_TRUE(uitest::pumpUntil([&] { return action.Status() == AsyncStatus::Completed; }));
    // A dialog left open would make the next showMessage fail, so the loop stops early instead.
    if (ContentDialog::IsAnyOpen()) break;
  }
  w.Close();
}

class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named after the process id, holding a subfolder and two small files,
    // and TearDown removes it again.
    dir_ = std::filesystem::temp_directory_path() / ("halvio-pick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "Paylaşım");
    for (auto name : {"a.txt", "b.txt"}) std::ofstream(dir_ / name) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  QFileDialog* openDialog() {
    QFileDialog* found = nullptr;
    // If no visible QFileDialog appears before pumpUntil gives up, found stays null. The callers
    // catch that with ASSERT_NE.
    uitest::pumpUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
      return found != nullptr;
    });
    return found;
  }
  std::filesystem::path dir_;
};

TEST_F(Pickers, FolderPickerGivesTheChosenFolderAndEmptyWhenCancelled) {
  auto w = uitest::showWindow(nativeui::loadXaml(mainPage()), 900, 600);
  auto op = nativeui::pickFolder(w);
  QFileDialog* d = openDialog();
  ASSERT_NE(d, nullptr);
  // The folder picker shows only folders.
  EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
  d->setDirectory(QString::fromStdString(dir_.string()));
  d->selectFile(QString::fromStdString((dir_ / "Paylaşım").string()));
  // QDialog's public accept slot reaches the file dialog's own accept through virtual dispatch.
  static_cast<QDialog*>(d)->accept();
  ASSERT_TRUE(uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; }));
  EXPECT_EQ(op.GetResults(), dir_ / "Paylaşım");

  auto cancelled = nativeui::pickFolder(w);
  d = openDialog();
  ASSERT_NE(d, nullptr);
  d->reject();
  ASSERT_TRUE(uitest::pumpUntil([&] { return cancelled.Status() == AsyncStatus::Completed; }));
  // A cancelled pick completes with an empty path, not with an error.
  EXPECT_TRUE(cancelled.GetResults().empty());
  w.Close();
}

TEST_F(Pickers, DialogsStartAtHomeAndSpeakTurkish) {
  auto w = uitest::showWindow(nativeui::loadXaml(mainPage()), 900, 600);
  auto const check = [&](QString const& english) {
    QFileDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    // Both paths are compared in canonical form, so a symbolic link in the home path does not
    // cause a mismatch.
    EXPECT_EQ(QDir(d->directory().absolutePath()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    // Qt's Turkish: the dialog's title is not Qt's English.
    EXPECT_FALSE(d->windowTitle().isEmpty());
    EXPECT_NE(d->windowTitle(), english);
    d->reject();
  };
  auto folder = nativeui::pickFolder(w);
  check(QStringLiteral("Find Directory"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return folder.Status() == AsyncStatus::Completed; }));
  auto files = nativeui::pickFiles(w);
  check(QStringLiteral("Open"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return files.Status() == AsyncStatus::Completed; }));
  // The translation is installed for the whole application, so Qt's own strings come back in
  // Turkish too.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Open"));
  w.Close();
}

TEST_F(Pickers, FilePickerGivesEveryChosenFile) {
  auto w = uitest::showWindow(nativeui::loadXaml(mainPage()), 900, 600);
  auto op = nativeui::pickFiles(w);
  QFileDialog* d = openDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
  d->setDirectory(QString::fromStdString(dir_.string()));
  // The quoted names select both files together, as the dialog's ExistingFiles mode allows.
  d->selectFile(QStringLiteral("\"a.txt\" \"b.txt\""));
  static_cast<QDialog*>(d)->accept();
  ASSERT_TRUE(uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; }));
  auto files = op.GetResults();
  // The results are sorted so the check does not depend on the order the dialog returns them.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::filesystem::path>{dir_ / "a.txt", dir_ / "b.txt"}));
  w.Close();
}

}  // namespace
