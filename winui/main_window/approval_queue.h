#pragma once
// Approval of incoming viewers: the dialog that answers the core's permission
// callback, and the requests that wait behind another dialog of the window
// (the layer shows one dialog at a time) instead of being refused unseen.
// Also the core's firewall question as a Yes/No box.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class ApprovalQueue {
 public:
  explicit ApprovalQueue(WindowContext& window) : window_(window) {}
  ~ApprovalQueue();
  ApprovalQueue(ApprovalQueue const&) = delete;
  ApprovalQueue& operator=(ApprovalQueue const&) = delete;

  // UI thread. The 30 s of the dialog count from `arrival`, when the core
  // asked; the answer is rights bits, 0 refused.
  ui::fire_and_forget approve(std::u16string label, std::shared_ptr<std::promise<int>> answer,
                              std::chrono::steady_clock::time_point arrival);
  // A core thread: 1 Yes, 0 No, -1 when no box can be shown.
  int32_t askFirewall(std::u16string title, std::u16string text);
  // The window closes: every waiting request and the open dialog refused.
  void refuseAll();

  struct Approval {
    std::u16string label;
    std::shared_ptr<std::promise<int>> answer;
    std::chrono::steady_clock::time_point arrival;
    // Refuses the request when it has waited its 30 s in the queue.
    ui::DispatcherQueueTimer expiry{nullptr};
  };
  std::vector<Approval> pendingApprovals;
  ui::ContentDialog approvalDialog{nullptr};

 private:
  void showNext();

  WindowContext& window_;
  ui::event_token dialogWatch_{};
};

}  // namespace nativeui
