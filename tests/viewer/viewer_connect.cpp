/*
 * Connects a new session owned by the window through the real core library. The blocking
 * hv_connect runs off the UI thread while UI events keep being pumped, and the page opens only if
 * a connection came back.
 */
#include "viewer/viewer_connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "common.h"
#include "shell/core_library.h"
#include "ui_test_support.h"

namespace viewertest {

nativeui::Viewer* connectThroughCore(nativeui::Main& main, std::string const& code) {
  using namespace std::chrono_literals;
  // The session is listed in the window before connecting, so the session pointer given to the
  // callback already has an owner.
  auto session = std::shared_ptr<nativeui::Viewer>(new nativeui::Viewer(&main));
  main.parts().connection.viewers.push_back(session);
  std::u16string const target = nativeui::fromUtf8(code);
  auto connected = std::async(std::launch::async, [&] {
    return coreLibrary->hv_connect(target.c_str(), &nativeui::Viewer::callback, session.get());
  });
  EXPECT_TRUE(uitest::pumpUntil([&] { return connected.wait_for(0s) == std::future_status::ready; }, 30s));
  session->connection = CoreConnection(connected.get());
  if (session->connection) session->open();
  return session.get();
}

}  // namespace viewertest
