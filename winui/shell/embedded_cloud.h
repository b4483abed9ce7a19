#pragma once
// The local cloud back end the program starts for itself when nothing else
// is configured: `halvio-cloud` from the program folder, as a child that
// dies with the program, its client configuration handed to the core
// library through HALVIO_CLOUD_CONFIG.
#include <sys/types.h>

#include <filesystem>
#include <optional>

class EmbeddedCloud {
 public:
  // Starts the back end unless HALVIO_CLOUD_CONFIG is set or "cloud.json"
  // lies beside the core library, and sets HALVIO_CLOUD_CONFIG to the file
  // the back end writes, without waiting for it: the program builds its
  // window meanwhile. Sets the environment and forks: call on the main thread
  // before any other thread starts.
  static EmbeddedCloud launch(std::filesystem::path const& programFolder,
                              std::optional<std::filesystem::path> const& userFolder);

  // Waits at most 10 s for the launched back end to listen; called before
  // anything can read the configuration (the first call into the core). When
  // its data folder is in use by another back end, that one's configuration
  // is used. Failures go to stderr and the program goes on without a back
  // end: the stale configuration of an earlier run is removed, so the core
  // finds none. Later calls do nothing.
  void awaitListening();

  EmbeddedCloud() = default;
  EmbeddedCloud(EmbeddedCloud&& other) noexcept;
  EmbeddedCloud& operator=(EmbeddedCloud&& other) noexcept;
  EmbeddedCloud(EmbeddedCloud const&) = delete;
  EmbeddedCloud& operator=(EmbeddedCloud const&) = delete;
  // Ends a child still running (stop, then finish).
  ~EmbeddedCloud();

  // Sends SIGTERM to the child.
  void stop();
  // Waits for the child to end; SIGKILL after 5 s.
  void finish();

  pid_t pid() const { return pid_; }

 private:
  void release();

  pid_t pid_ = -1;
  int output_ = -1;
  std::filesystem::path clientConfig_;
  std::filesystem::path program_;
};
