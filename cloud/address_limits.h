#pragma once
// What the anonymous accounts of one caller address may make. Anonymous
// accounts cost nothing to make, so one address must not make them, and
// documents with them, without end; but every computer of an office or a
// school behind one NAT address shares these, so the operator sets them to
// the size of what stands behind one address.
#include <cstdint>

namespace halvio_cloud {

struct AddressLimits {
  // Anonymous sign-ups of one address in the last hour.
  int signUpsPerHour = 100;
  // Documents that all the anonymous accounts one address signed up store
  // together: each computer's entry and a few rendezvous rooms.
  std::int64_t documents = 1000;
};

}  // namespace halvio_cloud
