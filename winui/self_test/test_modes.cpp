// Which test mode a command line asks for.
#include "self_test/self_test.h"
#include "shell/command_line.h"

namespace nativeui {

TestMode chooseTestMode(std::vector<std::string> const& arguments) {
  TestMode mode;
  // Tested in this order; the first one present decides.
  static constexpr std::pair<char const*, TestModeKind> kSwitches[] = {
      {"--history-only", TestModeKind::History},
      {"--notifications-only", TestModeKind::Notifications},
      {"--meeting-invite-only", TestModeKind::MeetingInvite},
      {"--support-only", TestModeKind::Support},
      {"--meeting-only", TestModeKind::Meeting},
  };
  for (auto const& [name, kind] : kSwitches) {
    if (!hasSwitch(arguments, name)) continue;
    mode.kind = kind;
    break;
  }
  if (mode.kind == TestModeKind::Meeting && hasSwitch(arguments, "--camera-preview")) {
    mode.room = std::u16string(24, u'1');
    mode.desktopCall = true;
  }
  if (mode.kind == TestModeKind::Full) mode.directoryCheck = hasSwitch(arguments, "--directory-check");
  return mode;
}

}  // namespace nativeui
