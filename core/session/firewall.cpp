/*
 * Checks whether firewalld already lets viewers reach a TCP port and, when it does not, asks the
 * user and reruns this executable through a launcher with elevated rights to add a service. The
 * service name is derived from the executable path and the port, so the check and the elevated run
 * look up the same name. The launcher, the executable and the wait all come from one process-wide
 * setting guarded by a mutex.
 */
#include "session/firewall.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/utilities.h"
#include "platform/child_process.h"
#include "platform/firewalld.h"

namespace hv {
namespace {

constexpr std::string_view kTitle = "Halvio · Erişim izinleri";

std::mutex elevationMutex;
// Built on first use. It is read and written only under elevationMutex, and currentElevation
// returns a copy so no caller keeps holding the lock.
FirewallElevation& elevationSetting() {
  static FirewallElevation elevation;
  return elevation;
}

FirewallElevation currentElevation() {
  std::lock_guard lock(elevationMutex);
  return elevationSetting();
}

std::filesystem::path ownExecutable() {
  std::vector<char> buffer(32768);
  // readlink adds no terminator. A result that fills the whole buffer may have been cut short, so
  // it is refused like a failure.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
    throw std::runtime_error("Program yolu okunamadı.");
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::filesystem::path executablePath() {
  auto executable = currentElevation().executable;
  return executable.empty() ? ownExecutable() : executable;
}

bool validPort(std::int64_t port) { return port >= 1 && port <= 65535; }

std::string question(std::int64_t port) {
  return "Halvio'in bu bilgisayara bağlantı kabul etmesi için uygulamaya özel güvenlik duvarı (firewalld) izni "
         "gerekiyor.\n\nTCP bağlantı noktası: " +
         std::to_string(port) +
         "\nUDP: WebRTC bağlantıları için bu uygulama\nAğlar: Güvenlik duvarının varsayılan bölgesi\n\n"
         "Onayınızdan sonra sistem yönetici izni isteyecek. Güvenlik duvarı açık kalacak.\n\nAğ izni eklensin mi?";
}

// The elevated run's exit code; raises when it could not be started, was
// refused, or did not end in time.
int runElevated(std::int64_t port) {
  const FirewallElevation elevation = currentElevation();
  const std::filesystem::path executable =
      elevation.executable.empty() ? ownExecutable() : elevation.executable;
  const auto child =
      platform::startProgram({elevation.launcher, executable.string(), "--configure-firewall", std::to_string(port)});
  if (!child) throw std::runtime_error("Güvenlik duvarı izni onaylanmadı.");
  const auto status = platform::waitForChild(*child, elevation.wait);
  if (!status) {
    // The authorisation may still be pending; whatever it does later is
    // found by the next check, and the child is reaped when it ends.
    platform::reapLater(*child);
    throw std::runtime_error("Ağ izni işlemi zamanında tamamlanmadı; paylaşımı yeniden deneyin.");
  }
  // A child ended by a signal, or a negative status, counts as exit code 1.
  const int code = *status >= 0 && WIFEXITED(*status) ? WEXITSTATUS(*status) : 1;
  // pkexec's own codes: 126 the user dismissed the authentication, 127 it
  // was not authorised or failed.
  if (code == 126 || code == 127) throw std::runtime_error("Güvenlik duvarı izni onaylanmadı.");
  return code;
}

}  // namespace

std::string firewallServiceName(const std::filesystem::path& executable, std::int64_t port) {
  const std::u16string wide = toWide(executable.string());
  Bytes bytes;
  bytes.reserve(wide.size() * 2);
  // Each UTF-16 unit goes in low byte first, e.g. 'A' (0x0041) gives 0x41 then 0x00.
  for (const char16_t unit : wide) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  // Twelve hex digits of the digest are lowered so the name is the same whatever case sha256Hex
  // returns. Port 8080 then ends the name with -8080.
  std::string tag = sha256Hex(bytes).substr(0, 12);
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "halvio-native-" + tag + "-" + std::to_string(port);
}

void setFirewallElevation(FirewallElevation elevation) {
  std::lock_guard lock(elevationMutex);
  elevationSetting() = std::move(elevation);
}

bool firewallRules(std::int64_t port, bool create) {
  if (!validPort(port)) return false;
  try {
    // Any failure, such as an unreadable executable path, reports false instead of raising.
    const std::string service = firewallServiceName(executablePath(), port);
    const auto state = platform::firewallServiceState(service);
    // No firewall running counts as in place, since nothing blocks the port.
    if (state == platform::FirewallServiceState::noFirewall || state == platform::FirewallServiceState::inZone)
      return true;
    // With create false, a missing service stays missing and the answer is false.
    return create && platform::openFirewallService(service, static_cast<int>(port));
  } catch (const std::exception&) {
    return false;
  }
}

int folderAccess(bool) { return 0; }

void ensureFirewall(std::int64_t port, const FirewallQuestion& ask) {
  if (!validPort(port)) throw std::runtime_error("Port 1–65535 arasında olmalı.");
  std::string service;
  try {
    service = firewallServiceName(executablePath(), port);
  } catch (const std::exception&) {
    // Without its own path the program cannot name its service; the
    // elevated run fails the same way and says so below.
  }
  // A service that could not be named is treated as missing, which leads to the question and the
  // elevated run.
  const auto state = service.empty() ? platform::FirewallServiceState::missing
                                     : platform::firewallServiceState(service);
  if (state == platform::FirewallServiceState::noFirewall) {
    writeLog("Güvenlik duvarı (firewalld) çalışmıyor; bağlantı noktası ayarı gerekmiyor.");
    return;
  }
  const bool rulesOk = state == platform::FirewallServiceState::inZone;
  // folderAccess returns 0, so a service already in the zone ends the check without asking.
  if (rulesOk && folderAccess(false) != 2) return;

  // Having no question callback counts as a refusal.
  const FirewallAnswer answer = ask ? ask(std::string(kTitle), question(port)) : FirewallAnswer::no;
  if (answer == FirewallAnswer::nobodyToAsk)
    throw std::runtime_error("Güvenlik duvarı izni sorulamadı (ekran yok); paylaşım başlatılmadı. TCP " +
                             std::to_string(port) +
                             " ve UDP bağlantı noktalarını güvenlik duvarında (firewalld) kendiniz açın.");
  if (answer != FirewallAnswer::yes) throw std::runtime_error("Erişim izni verilmedi; paylaşım başlatılmadı.");

  const int code = runElevated(port);
  // The rule is checked again without creating it, so success rests on what the firewall now
  // holds, not only on the exit code.
  const bool nowOk = firewallRules(port, false);
  // Exit code 4 is configureFirewall's folder failure, and it is reported ahead of the rule check.
  if (code == 4) throw std::runtime_error("Ağ izni eklendi; korunan klasör izni eklenemedi.");
  if (nowOk && code == 0) return;
  throw std::runtime_error("Ağ izni eklenemedi. Kurumsal güvenlik ilkesi izin vermiyor olabilir.");
}

int configureFirewall(std::int64_t port) {
  if (!firewallRules(port, true)) return 1;
  if (folderAccess(false) == 2 && folderAccess(true) != 0) return 4;
  return 0;
}

}  // namespace hv
