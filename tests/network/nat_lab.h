#pragma once
// A small internet in network namespaces, for tests of computers that share
// one back end from behind NAT. Nothing in it reaches outside: the
// namespaces are new, and no link leads out of them.
//
//   public   198.18.0.1, 198.18.0.2 (services, on lo); 198.18.1.1 and
//            198.18.2.1 towards the two routers; forwards between them
//   router1  198.18.1.2 outside, 10.1.0.1 inside; MASQUERADE out, nothing
//            new let in
//   router2  198.18.2.2 outside, 10.2.0.1 inside; the same
//   home1    10.1.0.2, default route through router1
//   home2    10.2.0.2, default route through router2
//
// Every namespace and link name carries this process's id, and all of them
// go with the object, also after a failure. Leftovers of a test process that
// was killed (its id no longer alive) are removed on the next build.
#include <string>
#include <vector>

namespace hv::test {

class NatLab {
 public:
  static constexpr const char* kServiceA = "198.18.0.1";
  static constexpr const char* kServiceB = "198.18.0.2";
  static constexpr const char* kHome1Public = "198.18.1.2";
  static constexpr const char* kHome2Public = "198.18.2.2";
  static constexpr const char* kHome1Address = "10.1.0.2";
  static constexpr const char* kHome2Address = "10.2.0.2";

  // Why namespaces cannot be made here (not root, or `ip netns` refused);
  // empty when they can.
  static std::string unavailable();

  // Builds everything; throws std::runtime_error (with the failing command's
  // output) after removing what was made.
  NatLab();
  ~NatLab();
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  const std::string& publicSide() const { return names_[0]; }
  const std::string& home1() const { return names_[3]; }
  const std::string& home2() const { return names_[4]; }

  // The command line that runs argv inside the namespace (the program keeps
  // the pid the command line starts with), with extra environment entries.
  static std::vector<std::string> inside(const std::string& space, const std::vector<std::string>& argv,
                                         const std::vector<std::string>& environment = {});
  // Runs a command inside the namespace and waits; throws with its output
  // when it fails.
  void run(const std::string& space, const std::vector<std::string>& argv) const;

  // Moves the calling thread (and the threads it starts from now on) into
  // the namespace; leave() takes it back where it was.
  void enter(const std::string& space);
  void leave();

 private:
  void build();
  void removeAll();
  std::vector<std::string> names_;  // public, router1, router2, home1, home2
  std::string suffix_;
  int original_ = -1;
};

// Whether a STUN server at address:port answers a binding request within
// the time given, and the address it reports ("" when none answered).
std::string stunMappedAddress(const std::string& address, int port, int timeoutMs);

}  // namespace hv::test
