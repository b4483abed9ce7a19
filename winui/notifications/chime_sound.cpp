// The chime through libcanberra: the theme's "message-new-instant" sound,
// played asynchronously by the sound server.
#include <canberra.h>

#include <mutex>

#include "notifications/chime.h"

namespace nativeui {

void playChime() {
  static std::mutex mutex;
  static ca_context* context = nullptr;
  static bool failed = false;
  std::lock_guard lock(mutex);
  if (failed) return;
  if (!context) {
    if (ca_context_create(&context) != CA_SUCCESS) {
      failed = true;
      context = nullptr;
      return;
    }
    ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Halvio", CA_PROP_APPLICATION_ID, "Halvio", nullptr);
  }
  ca_context_play(context, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION, "Yeni mesaj",
                  nullptr);
}

}  // namespace nativeui
