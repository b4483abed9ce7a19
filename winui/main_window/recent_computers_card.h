#pragma once
// The recent computers card of the connection centre: the remembered list,
// its cards (rename, remove, connect on Enter or a double tap), the online
// dots and the 5 s refresh of their state.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class RecentComputers {
 public:
  // connectTo: the connection card connects to the identifier.
  RecentComputers(WindowContext& window, std::function<void(std::u16string const&)> connectTo)
      : window_(window), connectTo_(std::move(connectTo)) {}
  RecentComputers(RecentComputers const&) = delete;
  RecentComputers& operator=(RecentComputers const&) = delete;

  // Finds the card's controls in the window's root, reads the list and
  // makes the refresh timer (started unless in test mode).
  void attach();
  // The window closes: no more ticks or pulses.
  void stop();

  void load();
  bool save(nlohmann::json const& items);
  // The list after a connection whose host sent this welcome.
  void record(nlohmann::json const& welcome);
  bool setAlias(std::string const& deviceId, std::u16string const& alias);
  void remove(std::string const& deviceId);
  void rename(std::string const& deviceId);
  void refresh();
  void render();

  ui::GridView History{nullptr};
  ui::TextBlock HistoryEmpty{nullptr};
  nlohmann::json historyItems = nlohmann::json::array();
  bool historyRefreshing = false;
  ui::DispatcherQueueTimer historyTimer{nullptr};
  std::vector<ui::Storyboard> onlinePulses;
  // The recent computer whose card has the keyboard focus, kept across a redraw.
  std::string historyFocus;

 private:
  ui::Border historyCard(nlohmann::json const& entry, std::string const& id);

  WindowContext& window_;
  std::function<void(std::u16string const&)> connectTo_;
};

}  // namespace nativeui
