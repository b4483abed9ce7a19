#pragma once
// The support centre page: summary cards, search, status filter and the
// table of the user's tickets, rebuilt from the account state; and its two
// dialogs, a new ticket and one ticket read-only.
#include <array>
#include <functional>

#include <nlohmann/json.hpp>

#include "account/account_panel.h"
#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class SupportCentre {
 public:
  // bellButton: a notification bell for the page's header.
  SupportCentre(WindowContext& window, AccountPanel& account, std::function<ui::Button()> bellButton)
      : window_(window), account_(account), bellButton_(std::move(bellButton)) {}
  SupportCentre(SupportCentre const&) = delete;
  SupportCentre& operator=(SupportCentre const&) = delete;

  // The page in the window's page area (the account flyout when nobody is
  // signed in).
  void show();
  void render();
  // Rendered again when the page is on screen.
  void renderIfShown();
  // Another account, or none: an open dialog with the tickets of the one
  // before closes, its search goes, and the page shows the new state.
  void accountChanged();
  void createTicket();
  void showTicket(nlohmann::json ticket);

  ui::FrameworkElement supportPage{nullptr};
  ui::TextBox supportSearch{nullptr};
  ui::ComboBox supportFilter{nullptr};
  ui::StackPanel supportList{nullptr};
  std::array<ui::TextBlock, 4> supportCounts{ui::TextBlock{nullptr}, ui::TextBlock{nullptr}, ui::TextBlock{nullptr},
                                             ui::TextBlock{nullptr}};

 private:
  void build();
  ui::Grid ticketRow(nlohmann::json const& ticket, std::string const& state);
  ui::fire_and_forget runNewTicket();
  ui::fire_and_forget runTicket(nlohmann::json ticket);
  ui::ContentDialog newDialog(std::u16string_view title, ui::UIElement const& content);
  double dialogWidth(double most) const;

  WindowContext& window_;
  AccountPanel& account_;
  std::function<ui::Button()> bellButton_;
  // The dialog of the page that is open, if any.
  ui::ContentDialog openDialog_{nullptr};
};

}  // namespace nativeui
