#pragma once
// The account commands of halvio-cloud, run beside a running server or
// without one (SQLite keeps the two apart):
//   halvio-cloud add-account [--data FOLDER] EMAIL [NAME]    password on standard input
//   halvio-cloud block-account [--data FOLDER] EMAIL
//   halvio-cloud unblock-account [--data FOLDER] EMAIL
//   halvio-cloud account block|unblock [--data FOLDER] EMAIL   (the same two)
//   halvio-cloud ticket reply [--data FOLDER] ID TEXT          answered, with the reply (and a
//                                                              "supportReply" notification)
//   halvio-cloud ticket close [--data FOLDER] ID [TEXT]        closed (with a reply when given)
// The password is read from standard input (without echo on a terminal), never
// from the command line, where other users could see it.
namespace halvio_cloud {

// True when argv[1] names an account or ticket command.
bool isAccountCommand(int argc, char** argv);
// Runs it; the exit code (0 done, 1 refused or failed, 2 wrong arguments).
int runAccountCommand(int argc, char** argv);

}  // namespace halvio_cloud
