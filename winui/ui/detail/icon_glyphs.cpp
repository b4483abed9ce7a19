// The one table from Windows icon font code points to the Material Icons font.
#include <algorithm>

#include "ui/detail/fonts.h"

namespace ui::detail {

namespace {

std::vector<std::pair<char32_t, char32_t>> makeTable() {
  std::vector<std::pair<char32_t, char32_t>> t = {
      {0xE70D, 0xE5CF},  // chevron down        -> expand_more
      {0xE70E, 0xE5CE},  // chevron up          -> expand_less
      {0xE70F, 0xE3C9},  // edit                -> edit
      {0xE710, 0xE145},  // add                 -> add
      {0xE711, 0xE5CD},  // cancel              -> close
      {0xE713, 0xE8B8},  // settings            -> settings
      {0xE714, 0xE04B},  // video               -> videocam
      {0xE716, 0xE7FB},  // people              -> people
      {0xE71B, 0xE157},  // link                -> link
      {0xE720, 0xE029},  // microphone          -> mic
      {0xE721, 0xE8B6},  // search              -> search
      {0xE72A, 0xE5C8},  // forward             -> arrow_forward
      {0xE72B, 0xE5C4},  // back                -> arrow_back
      {0xE72C, 0xE5D5},  // refresh             -> refresh
      {0xE72D, 0xE80D},  // share               -> share
      {0xE72E, 0xE897},  // lock                -> lock
      {0xE73E, 0xE5CA},  // check mark          -> check
      {0xE73F, 0xE5D1},  // back to window      -> fullscreen_exit
      {0xE740, 0xE5D0},  // full screen         -> fullscreen
      {0xE74A, 0xE5D8},  // up                  -> arrow_upward
      {0xE74D, 0xE872},  // delete              -> delete
      {0xE74E, 0xE161},  // save                -> save
      {0xE767, 0xE050},  // volume              -> volume_up
      {0xE76C, 0xE5CC},  // chevron right       -> chevron_right
      {0xE774, 0xE80B},  // globe               -> public
      {0xE778, 0xE0B1},  // hang up             -> call_end
      {0xE77B, 0xE7FD},  // contact             -> person
      {0xE77F, 0xE14F},  // paste               -> content_paste
      {0xE783, 0xE000},  // error               -> error
      {0xE784, 0xE945},  // drag hint           -> drag_indicator
      {0xE7B8, 0xE1A1},  // package             -> inventory_2
      {0xE7BA, 0xE002},  // warning             -> warning
      {0xE7E8, 0xE8AC},  // power               -> power_settings_new
      {0xE7F4, 0xE30C},  // monitor             -> desktop_windows
      {0xE80F, 0xE88A},  // home                -> home
      {0xE81C, 0xE889},  // history             -> history
      {0xE823, 0xE8B5},  // recent              -> schedule
      {0xE895, 0xE627},  // sync                -> sync
      {0xE896, 0xE2C4},  // download            -> file_download
      {0xE897, 0xE887},  // help                -> help
      {0xE898, 0xE2C6},  // upload              -> file_upload
      {0xE8A5, 0xE873},  // document            -> description
      {0xE8B7, 0xE2C7},  // folder              -> folder
      {0xE8BB, 0xE5CD},  // close               -> close
      {0xE8BD, 0xE0C9},  // message             -> message
      {0xE8C8, 0xE14D},  // copy                -> content_copy
      {0xE8F2, 0xE0B7},  // chat                -> chat
      {0xE8F4, 0xE2CC},  // new folder          -> create_new_folder
      {0xE921, 0xE15B},  // minimise            -> remove
      {0xE946, 0xE88E},  // info                -> info
      {0xEA8F, 0xE7F4},  // ringer              -> notifications
  };
  std::sort(t.begin(), t.end());
  return t;
}

}  // namespace

std::vector<std::pair<char32_t, char32_t>> const& iconTable() {
  static auto const table = makeTable();
  return table;
}

char32_t iconCodePoint(char32_t windowsGlyph) noexcept {
  auto const& t = iconTable();
  auto it = std::lower_bound(t.begin(), t.end(), std::pair<char32_t, char32_t>{windowsGlyph, 0});
  return (it != t.end() && it->first == windowsGlyph) ? it->second : 0;
}

}  // namespace ui::detail
