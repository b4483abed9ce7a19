/*
 * Turns system and TLS failure codes into short Turkish sentences that can be shown to a user, and
 * writes the full technical description to the log. System errors are matched by their portable
 * condition against a fixed table. TLS codes are split into a TLS-layer part and a lower-layer
 * part and grouped by kind. Anything unmatched gets a generic sentence that carries the number.
 */
#include "base/failure_texts.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <cerrno>
#include <cstdio>

#include "base/utilities.h"

namespace hv {
namespace {

struct Sentence {
  std::errc condition;
  const char* text;
};

// Several conditions share one sentence, e.g. both open-file limits; the first matching entry
// wins.
constexpr Sentence kSystemSentences[] = {
    {std::errc::no_such_file_or_directory, "Dosya veya klasör bulunamadı."},
    {std::errc::not_a_directory, "Bir klasör değil."},
    {std::errc::filename_too_long, "Dosya adı çok uzun."},
    {std::errc::permission_denied, "Erişim izni yok."},
    {std::errc::operation_not_permitted, "Erişim izni yok."},
    {std::errc::file_exists, "Aynı isimde dosya var."},
    {std::errc::is_a_directory, "Bu bir klasör, dosya değil."},
    {std::errc::directory_not_empty, "Klasör boş değil."},
    {std::errc::no_space_on_device, "Diskte yer kalmadı."},
    {std::errc::read_only_file_system, "Disk yalnızca okunabilir."},
    {std::errc::device_or_resource_busy, "Dosya kullanımda."},
    {std::errc::text_file_busy, "Dosya kullanımda."},
    {std::errc::too_many_symbolic_link_levels, "Çok fazla iç içe bağlantı var."},
    {std::errc::too_many_files_open, "Aynı anda açık dosya sayısı sınıra ulaştı."},
    {std::errc::too_many_files_open_in_system, "Aynı anda açık dosya sayısı sınıra ulaştı."},
    {std::errc::io_error, "Disk okunurken veya yazılırken hata oluştu."},
    {std::errc::file_too_large, "Dosya çok büyük."},
    {std::errc::not_enough_memory, "Bellek yetersiz."},
    {std::errc::cross_device_link, "Dosya başka bir diske taşınamaz."},
    {std::errc::no_such_device, "Aygıt bulunamadı."},
    {std::errc::no_such_device_or_address, "Aygıt bulunamadı."},
};

std::string hexCode(int code) {
  char text[16];
  // Sign and magnitude are printed apart with at least four hex digits, so -76 becomes "-0x004C".
  std::snprintf(text, sizeof text, "%s0x%04X", code < 0 ? "-" : "", static_cast<unsigned>(code < 0 ? -code : code));
  return text;
}

}  // namespace

std::string systemFailureText(const std::error_code& error, std::string_view doing) {
  // The log gets what was being done and the library's message, whatever sentence the user
  // receives.
  writeLog(std::string(doing) + ": " + error.message());
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    // default_error_condition maps a platform code to its portable condition, so one table serves
    // both categories.
    const std::error_condition condition = error.default_error_condition();
    for (const auto& sentence : kSystemSentences)
      if (condition == sentence.condition) return sentence.text;
    // EDQUOT has no std::errc name, so it is compared by raw value.
    if (error.value() == EDQUOT) return "Disk kotası doldu.";
  }
  // Other categories and unlisted codes fall back to this sentence with the decimal code.
  return "İşlem sistem tarafından tamamlanamadı (hata " + std::to_string(error.value()) + ").";
}

std::string tlsFailureText(int code) {
  char text[256] = {};
  mbedtls_strerror(code, text, sizeof text);
  writeLog("TLS: " + std::string(text) + " (" + hexCode(code) + ")");
  // A code joins the TLS layer's failure (the high part) with that of the
  // layer below it, if any.
  const int high = code < 0 ? -(-code & 0xFF80) : 0;
  const int low = code < 0 ? -(-code & 0x007F) : 0;
  switch (high) {
    case 0:
      // With no TLS-layer part, only the listed socket failures count as network errors, and code
      // 0 is read as the peer having closed.
      if (low == MBEDTLS_ERR_NET_RECV_FAILED || low == MBEDTLS_ERR_NET_SEND_FAILED || low == MBEDTLS_ERR_NET_CONN_RESET)
        return "Bağlantı ağ hatasıyla kesildi.";
      if (code == 0) return "Bağlantı karşı taraftan kapatıldı.";
      // Any other lower-layer-only code falls to the generic hex sentence.
      break;
    case MBEDTLS_ERR_SSL_CONN_EOF:
    case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY:
      return "Bağlantı karşı taraftan kapatıldı.";
    case MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE:
      return "Karşı taraf güvenli bağlantıyı reddetti.";
    case MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION:
    case MBEDTLS_ERR_SSL_NO_CIPHER_CHOSEN:
    case MBEDTLS_ERR_SSL_NO_USABLE_CIPHERSUITE:
    case MBEDTLS_ERR_SSL_FEATURE_UNAVAILABLE:
      return "Karşı tarafla ortak bir güvenli bağlantı yöntemi bulunamadı.";
    case MBEDTLS_ERR_SSL_INVALID_RECORD:
    case MBEDTLS_ERR_SSL_INVALID_MAC:
    case MBEDTLS_ERR_SSL_UNEXPECTED_MESSAGE:
    case MBEDTLS_ERR_SSL_UNEXPECTED_RECORD:
    case MBEDTLS_ERR_SSL_BAD_HS_CLIENT_HELLO:
    case MBEDTLS_ERR_SSL_BAD_HS_SERVER_HELLO:
    case MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE:
    case MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE_REQUEST:
    case MBEDTLS_ERR_SSL_BAD_HS_SERVER_KEY_EXCHANGE:
    case MBEDTLS_ERR_SSL_BAD_HS_SERVER_HELLO_DONE:
    case MBEDTLS_ERR_SSL_BAD_HS_CLIENT_KEY_EXCHANGE:
    case MBEDTLS_ERR_SSL_BAD_HS_CLIENT_KEY_EXCHANGE_RP:
    case MBEDTLS_ERR_SSL_BAD_HS_CLIENT_KEY_EXCHANGE_CS:
    case MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE_VERIFY:
    case MBEDTLS_ERR_SSL_BAD_HS_CHANGE_CIPHER_SPEC:
    case MBEDTLS_ERR_SSL_BAD_HS_FINISHED:
    case MBEDTLS_ERR_SSL_BAD_HS_NEW_SESSION_TICKET:
      return "Karşı taraftan geçersiz güvenli bağlantı verisi geldi.";
    default:
      break;
  }
  // Unlisted TLS codes keep their full hex code, low part included, in the sentence.
  return "Güvenli bağlantı hatası (" + hexCode(code) + ").";
}

}  // namespace hv
