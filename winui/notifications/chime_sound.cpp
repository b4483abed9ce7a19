// The chime through libcanberra: the theme's "message-new-instant" sound,
// played asynchronously by the sound server. The library (and the sound
// libraries it pulls in) is bound at the first chime, not at the program's
// start, where every library costs time before the window can show.
#include <canberra.h>
#include <dlfcn.h>

#include <mutex>

#include "notifications/chime.h"

namespace nativeui {

namespace {

struct Canberra {
  decltype(&::ca_context_create) create = nullptr;
  decltype(&::ca_context_change_props) changeProps = nullptr;
  decltype(&::ca_context_play) play = nullptr;

  bool bind() {
    void* library = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    create = reinterpret_cast<decltype(create)>(::dlsym(library, "ca_context_create"));
    changeProps = reinterpret_cast<decltype(changeProps)>(::dlsym(library, "ca_context_change_props"));
    play = reinterpret_cast<decltype(play)>(::dlsym(library, "ca_context_play"));
    // Kept loaded: the context lives for the whole run.
    return create && changeProps && play;
  }
};

}  // namespace

void playChime() {
  static std::mutex mutex;
  static Canberra canberra;
  static ca_context* context = nullptr;
  static bool failed = false;
  std::lock_guard lock(mutex);
  if (failed) return;
  if (!context) {
    if (!canberra.bind() || canberra.create(&context) != CA_SUCCESS) {
      failed = true;
      context = nullptr;
      return;
    }
    canberra.changeProps(context, CA_PROP_APPLICATION_NAME, "Halvio", CA_PROP_APPLICATION_ID, "Halvio", nullptr);
  }
  canberra.play(context, 0, CA_PROP_EVENT_ID, "message-new-instant", CA_PROP_EVENT_DESCRIPTION, "Yeni mesaj",
                nullptr);
}

}  // namespace nativeui
