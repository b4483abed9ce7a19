// Signs an account of the tests' halvio-cloud in for the per-user folder
// this process is given (LOCALAPPDATA), as the program's sign-in would leave
// it: the protected account file and its key.
//
//   halvio-test-sign-in <{"token","refresh"}>
//   stdout: SIGNED
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud/account_store.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  char const* const usage = "usage: halvio-test-sign-in <{\"token\",\"refresh\"}>";
  hv::test::checkArguments(argc, argv, usage, 1, 1);
  auto record = nlohmann::json::parse(argv[1], nullptr, false);
  if (!record.is_object() || !record.contains("token") || !record.contains("refresh")) hv::test::usageError(usage);
  {
    std::lock_guard lock(hv::accountMutex);
    hv::accountRecord = std::move(record);
    hv::accountLoaded = true;
    hv::saveAccount();
  }
  std::printf("SIGNED\n");
  return 0;
}
