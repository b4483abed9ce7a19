#pragma once
// The chat on the meetings page of a window of its own, offscreen, with the
// page bridge's fake owner scripting the meeting service: each test sets what
// the service answers and reads the requests it was sent.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting_page_fixture.h"
#include "meetings/meeting.h"

namespace chattest {

using nlohmann::json;

class ChatTest : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The service: R in, reply out; throwing std::runtime_error is the core's "Error".
  void answer(std::function<json(json const& request)> service);
  // The chat requests (R) sent so far, in order.
  std::vector<json> sent();
  std::vector<std::string> sentActions();
  void forgetSent();
  // Waits until the chat's jobs are through and their completions ran.
  void settle();
  // The messenger page with a conversation open, as a tapped row leaves it.
  void openConversation(std::string const& conversation = "c1");
  // The meetings page in a call.
  void joinRoom(std::string const& room = "r1", std::string const& client = "k1");
  std::u16string status() const;
  // The dialog open on the window, or empty.
  ui::ContentDialog dialog() const;
  std::vector<std::u16string> dialogButtons(ui::ContentDialog const& d) const;
  void press(ui::ContentDialog const& d, std::u16string_view text);

  std::unique_ptr<hv::test::UiOwner> owner;
  std::shared_ptr<nativeui::Meeting> meeting;
  std::filesystem::path folder;
  bool timerRanAtOpen = false;

 private:
  std::mutex lock;
  std::function<json(json const&)> service;
};

// A message as the service lists it.
json message(std::string id, std::string kind, std::string value, bool mine = false);
// The texts of every TextBlock and the contents of every Button under e, in order.
std::vector<std::u16string> textsOf(ui::DependencyObject const& e);
// The bubble element of drawn row i, built as the list builds it.
ui::Border card(nativeui::Meeting& m, std::size_t i);
std::vector<std::u16string> menuOf(ui::Border const& card);

}  // namespace chattest
