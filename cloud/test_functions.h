#pragma once
// Two functions that exist only with --test, so the envelope can be checked
// before the product's own functions are there:
//   testEcho -> {"data": the data, "uid": the caller's uid or null}
//   testFail -> {"error": {"message": data.message}}
// and two actions of halvioAccount, for the account relay:
//   "testEcho" -> {"data": the whole data object}
//   "testFail" -> {"error": {"message": data.message}}
//   "testLiveTickets" -> {"count": the caller's live session tickets}
#include "functions.h"
#include "services.h"

namespace halvio_cloud {

void registerTestFunctions(FunctionRegistry& registry, Services& services);

}  // namespace halvio_cloud
