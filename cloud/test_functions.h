#pragma once
// Two functions that exist only with --test, so the envelope can be checked
// before the product's own functions are there:
//   testEcho -> {"data": the data, "uid": the caller's uid or null}
//   testFail -> {"error": {"message": data.message}}
#include "functions.h"

namespace halvio_cloud {

void registerTestFunctions(FunctionRegistry& registry);

}  // namespace halvio_cloud
