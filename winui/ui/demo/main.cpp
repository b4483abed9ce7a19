// A small program that shows every control of the UI layer, page by page.
//   halvio-ui-demo                 opens the window
//   --page NAME                    starts on Home, Layout, Text, Inputs, Dialogs or Glyphs
//   --screenshot FILE [--bounds FILE]
//                                  writes the first page as PNG (and the
//                                  window bounds of its named elements as
//                                  JSON), then exits
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pages.h"
#include "ui/ui.h"

namespace {

// Parsed command-line settings. The page defaults to Home, and an empty screenshot path means the
// window stays open.
struct Options {
  std::string page = "Home";
  std::string screenshot;
  std::string bounds;
};

constexpr char kUsage[] =
    "usage: halvio-ui-demo [--page Home|Layout|Text|Inputs|Dialogs|Glyphs] [--screenshot FILE [--bounds FILE]]\n";

// Options are taken from left to right and a later repeat overrides an earlier one. --bounds is
// used only together with --screenshot.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      // An option given last with no value, such as a trailing "--page", ends the program with
      // status 2.
      if (i + 1 >= argc) {
        std::fprintf(stderr, "halvio-ui-demo: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--page") {
      o.page = next();
    } else if (a == "--screenshot") {
      o.screenshot = next();
    } else if (a == "--bounds") {
      o.bounds = next();
    } else {
      std::fprintf(stderr, "halvio-ui-demo: unknown option %s\n%s", a.c_str(), kUsage);
      std::exit(2);
    }
  }
  return o;
}

// Only these names get an entry in the bounds output. A name that is not found is skipped, so
// renaming an element in the markup silently drops its entry.
constexpr char16_t const* kNamed[] = {u"Sidebar", u"BrandName", u"Home", u"SignedInAvatar", u"Heading", u"TurkishText",
                                      u"Cards", u"LocalCard", u"RemoteCard", u"Code", u"Share", u"Connect",
                                      u"Connecting", u"Icons", u"Emoji", u"SwatchPurple", u"SwatchGreen",
                                      u"SwatchRed", u"SwatchTranslucent"};

nlohmann::json boundsOf(ui::FrameworkElement const& root) {
  nlohmann::json out = nlohmann::json::object();
  for (char16_t const* name : kNamed) {
    auto e = root.FindName(name).try_as<ui::FrameworkElement>();
    if (!e) continue;
    // The element's top-left corner is mapped into window coordinates and stored with its actual
    // size.
    ui::Point p = e.TransformToVisual(nullptr).TransformPoint({0, 0});
    out[ui::narrow(name)] = {{"X", p.X}, {"Y", p.Y}, {"Width", e.ActualWidth()}, {"Height", e.ActualHeight()}};
  }
  return out;
}

// Sidebar buttons show one page and mark themselves active.
void showPage(ui::Grid const& shell, std::vector<std::pair<std::u16string, ui::FrameworkElement>> const& all,
              std::u16string const& name) {
  // Each sidebar button has the same name as its page, so the same key finds both. If the name
  // matches no page, every page is collapsed and no button is marked.
  for (auto const& [other, page] : all) {
    bool active = other == name;
    page.Visibility(active ? ui::Visibility::Visible : ui::Visibility::Collapsed);
    auto b = shell.FindName(other).as<ui::Button>();
    // These colours and the 4-pixel left border must match what navButton writes for the active
    // and inactive states; otherwise the first click changes how the sidebar looks.
    b.Background(ui::SolidColorBrush(active ? ui::Color{0xFF, 0x2B, 0x25, 0x4E} : ui::Color{0xFF, 0x0F, 0x15, 0x21}));
    b.BorderThickness({active ? 4.0 : 0.0, 0, 0, 0});
  }
}

void wireNavigation(ui::Grid const& shell, std::vector<std::pair<std::u16string, ui::FrameworkElement>> const& all) {
  for (auto const& [name, page] : all) {
    // Each handler holds its own copy of the shell and page handles. The init-capture copies the
    // loop's name binding.
    shell.FindName(name).as<ui::Button>().Click(
        [shell, all, name = name](ui::IInspectable const&, ui::RoutedEventArgs const&) { showPage(shell, all, name); });
  }
}

void wireInputs(ui::FrameworkElement const& page) {
  auto text = page.FindName(u"DemoText").as<ui::TextBox>();
  auto echo = page.FindName(u"DemoEcho").as<ui::TextBlock>();
  text.TextChanged([text, echo](auto&&, auto&&) { echo.Text(u"Yazılan: " + text.Text()); });
  auto count = page.FindName(u"DemoCount").as<ui::Button>();
  // The counter sits on the heap so that every copy of the handler shares the same count.
  auto clicks = std::make_shared<int>(0);
  auto progress = page.FindName(u"DemoProgress").as<ui::ProgressBar>();
  count.Click([count, clicks, progress](auto&&, auto&&) {
    ++*clicks;
    count.Content(ui::box_value(u"Tıkla: " + ui::widen(std::to_string(*clicks))));
    // Each click adds 10 and stops at 100. Starting from the markup's 30, the bar is full after 7
    // clicks.
    progress.Value(std::min(100.0, progress.Value() + 10));
  });
}

// The page is taken by value so its handle stays valid across the co_await, after the click
// handler has returned.
ui::fire_and_forget askDialog(ui::FrameworkElement page) {
  ui::ContentDialog dialog;
  // The dialog needs the page's root before ShowAsync; the header requires it.
  dialog.XamlRoot(page.XamlRoot());
  dialog.Title(ui::box_value(u"Bağlantı isteği"));
  dialog.Content(ui::box_value(u"Ayşe'nin bilgisayarı bu bilgisayara bağlanmak istiyor. Hangi izinleri veriyorsunuz?"));
  dialog.PrimaryButtonText(u"Tam denetim");
  dialog.SecondaryButtonText(u"Yalnızca izle");
  dialog.CloseButtonText(u"Reddet");
  dialog.DefaultButton(ui::ContentDialogButton::Primary);
  // The coroutine resumes from the event loop when the dialog closes. Close, Hide and anything
  // other than the two buttons give None, which is shown as the last text.
  ui::ContentDialogResult r = co_await dialog.ShowAsync();
  char16_t const* text = r == ui::ContentDialogResult::Primary     ? u"Sonuç: tam denetim"
                         : r == ui::ContentDialogResult::Secondary ? u"Sonuç: yalnızca izleme"
                                                                   : u"Sonuç: reddedildi";
  page.FindName(u"DialogResult").as<ui::TextBlock>().Text(text);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  ui::Application app(argc, argv);

  // The shell's Pages grid starts empty and gets every page appended; showPage then leaves only
  // one visible.
  auto shell = ui::XamlReader::Load(demo::shellXaml()).as<ui::Grid>();
  auto pages = shell.FindName(u"Pages").as<ui::Grid>();
  std::vector<std::pair<std::u16string, ui::FrameworkElement>> all = {
      {u"Home", ui::XamlReader::Load(demo::overviewXaml()).as<ui::FrameworkElement>()},
      {u"Layout", ui::XamlReader::Load(demo::layoutXaml()).as<ui::FrameworkElement>()},
      {u"Text", ui::XamlReader::Load(demo::textXaml()).as<ui::FrameworkElement>()},
      {u"Inputs", ui::XamlReader::Load(demo::inputsXaml()).as<ui::FrameworkElement>()},
      {u"Dialogs", ui::XamlReader::Load(demo::dialogsXaml()).as<ui::FrameworkElement>()},
      {u"Glyphs", ui::XamlReader::Load(demo::glyphsXaml()).as<ui::FrameworkElement>()},
  };
  for (auto const& [name, page] : all) pages.Children().Append(page);
  showPage(shell, all, ui::widen(options.page));
  wireNavigation(shell, all);
  // The indexes depend on the order of the list above: 3 is Inputs and 4 is Dialogs.
  wireInputs(all[3].second);
  auto dialogsPage = all[4].second;
  dialogsPage.FindName(u"OpenDialog").as<ui::Button>().Click([dialogsPage](auto&&, auto&&) { askDialog(dialogsPage); });

  ui::Window window;
  window.Title(u"Halvio · arayüz katmanı örnekleri");
  uint32_t dpi = window.Dpi();
  // The size is given in 96-DPI units and scaled to the window's DPI. At 144 DPI it becomes
  // 2376×1488.
  window.AppWindow().Resize({static_cast<int32_t>(1584 * dpi / 96), static_cast<int32_t>(992 * dpi / 96)});
  window.Content(shell);

  int exitCode = 0;
  if (!options.screenshot.empty()) {
    // The picture is taken once the first layout has been applied.
    shell.Loaded([&](auto&&, auto&&) {
      // The handler captures by reference; options, all, exitCode and window stay alive because
      // app.Run blocks until the window has closed.
      bool ok = ui::RenderTargetBitmap::RenderToPng(shell, ui::widen(options.screenshot));
      if (ok && !options.bounds.empty()) {
        std::ofstream out(options.bounds);
        nlohmann::json j = boundsOf(shell);
        // The bounds of the shown page go under the "Page" key. showPage leaves exactly one page
        // visible for a known name, and none for an unknown one.
        for (auto const& [name, page] : all)
          if (page.Visibility() == ui::Visibility::Visible) j["Page"] = boundsOf(page);
        out << j.dump(2);
        ok = static_cast<bool>(out);
      }
      if (!ok) {
        std::fprintf(stderr, "The screenshot could not be written.\n");
        exitCode = 1;
      }
      window.Close();
    });
    // A guard against a layout that never finishes: after 30 seconds the program exits with status
    // 2 instead of hanging.
    QTimer::singleShot(30000, [&] {
      std::fprintf(stderr, "The page was not laid out in time.\n");
      exitCode = 2;
      ui::Application::Exit(2);
    });
  }
  window.Activate();
  int rc = app.Run();
  // A screenshot failure or a timeout overrides the event loop's own return code.
  return exitCode ? exitCode : rc;
}
