// Failures of work the user did not watch (a sound device of the sharing, the
// public address, a session's sound after connecting) reach the connection
// page as a warning bar under its heading, besides the collapsed log.
#include <algorithm>

#include "common.h"
#include "main_window/main_window.h"

namespace nativeui {

void showProblem(Main* main, std::u16string const& title, std::u16string const& text, std::u16string_view logged) {
  if (main->closing.load()) return;
  if (logged.empty()) {
    main->log(title + u" · " + text);
  } else {
    main->log(logged);
  }
  if (!main->problemBar) {
    auto body = findControl<ui::StackPanel>(main->root, u"ConnectionBody");
    main->problemBar = ui::InfoBar();
    main->problemBar.Severity(ui::InfoBarSeverity::Warning);
    main->problemBar.IsClosable(true);
    // Right under the page's heading, above the cards.
    body.Children().InsertAt(std::min<uint32_t>(1, body.Children().Size()), main->problemBar);
  }
  main->problemBar.Title(title);
  main->problemBar.Message(text);
  main->problemBar.IsOpen(true);
}

}  // namespace nativeui
