#include "services.h"

namespace halvio_cloud {

void registerProductFunctions(FunctionRegistry& registry, Services& services) {
  // No product function is deployed yet; until one is, its name answers 404
  // as an undeployed function does.
  static_cast<void>(registry);
  static_cast<void>(services);
}

}  // namespace halvio_cloud
