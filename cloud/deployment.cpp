#include "deployment.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "base/utilities.h"

namespace halvio_cloud {
namespace {

std::string randomKey(std::size_t length) {
  // Letters and digits only: the key travels in URL queries unescaped.
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  while (key.size() < length) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("random source failed");
    if (byte >= 248) continue;  // 248 = 4 * 62: keeps every letter equally likely
    key.push_back(alphabet[byte % 62]);
  }
  return key;
}

// The stored value, or the one `fresh` makes, stored now (made only then).
template <class Make>
std::string metaValue(Database& database, const char* key, Make&& fresh) {
  auto select = database.prepare("SELECT value FROM meta WHERE key = ?1");
  select.bind(1, std::string_view(key));
  if (select.step()) return select.text(0);
  const std::string value = fresh();
  database.prepare("INSERT INTO meta(key, value) VALUES(?1, ?2)").bind(1, std::string_view(key)).bind(2, value).run();
  return value;
}

}  // namespace

Deployment loadDeployment(Database& database) {
  database.exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  return database.transaction([&] {
    Deployment deployment;
    deployment.project = metaValue(database, "project", [] { return std::string("halvio-local"); });
    deployment.webApiKey = metaValue(database, "webApiKey", [] { return randomKey(39); });
    deployment.tokenSecret = metaValue(database, "tokenSecret", [] { return hv::randomHex(32); });
    return deployment;
  });
}

}  // namespace halvio_cloud
