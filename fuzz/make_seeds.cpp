// Writes the seed corpus of every fuzz target: a few valid inputs of each
// format, and the near misses that reach its error paths. Usage:
//   halvio-fuzz-seeds <folder>   (one subfolder per target)
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "base/utilities.h"
#include "platform/image_codec.h"
#include "session/connection_code.h"
#include "session/tls.h"
#ifdef HALVIO_FUZZ_XAML
#include "ui/demo/pages.h"
#include "ui/foundation.h"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path root;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary) << bytes;
}

std::string bytesOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string framed(const json& packet) {
  std::string out;
  hv::framePacket(out, packet);
  return out;
}

std::string header(std::uint32_t size) {
  return {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
}

// A picture with edges and gradients, so both encoders make real work of it.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(x * 7);
      p[1] = std::uint8_t(y * 5);
      p[2] = ((x / 8 + y / 8) & 1) ? 255 : 0;
      p[3] = 0;
    }
  return pixels;
}

std::string png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  hv::platform::encodePng(picture(width, height).data(), width * 4, width, height, out);
  return bytesOf(out);
}

std::string jpeg(std::uint32_t width, std::uint32_t height, int quality) {
  std::vector<std::uint8_t> out;
  hv::platform::encodeJpeg(picture(width, height).data(), width * 4, width, height, quality, out);
  return bytesOf(out);
}

// A JPEG file as the host writes its tiles: a restart after every MCU, so
// that the viewer decodes only the MCUs that differ from the file before.
std::string jpegRestarts(std::uint32_t width, std::uint32_t height, int quality) {
  const auto pixels = picture(width, height);
  std::vector<std::uint8_t> file;
  hv::platform::encodeJpegRestarts(pixels.data(), std::size_t(width) * 4, width, height, quality, file);
  return std::string(file.begin(), file.end());
}

// Mode, picture width and height, tile x and y, as the tile target reads them.
std::string placed(std::uint8_t mode, std::uint16_t width, std::uint16_t height, std::uint16_t x, std::uint16_t y) {
  std::string out(1, char(mode));
  for (std::uint16_t v : {width, height, x, y}) out += {char(v >> 8), char(v)};
  return out;
}

const json kHello = {{"Kind", "hello"}, {"Text", "12345678"}, {"X", 1}, {"Y", 1}, {"Id", "0123456789abcdef"}};

void packets() {
  const std::string hello = framed(kHello), ping = framed({{"Kind", "ping"}, {"Id", "a1"}});
  const std::string tile = framed({{"Kind", "tile"}, {"X", 512}, {"Y", 0}, {"Data", hv::base64Encode(png(8, 8))}});
  seed("packets", "hello", std::string(1, '\0') + hello);
  seed("packets", "three-in-one-record", std::string(1, '\0') + hello + ping + tile);
  seed("packets", "split-in-bytes", std::string(1, '\2') + ping + hello);
  seed("packets", "split-in-threes", std::string(1, '\4') + tile + ping);
  seed("packets", "truncated-body", std::string(1, '\0') + hello.substr(0, hello.size() - 3));
  seed("packets", "truncated-header", std::string(1, '\0') + ping + hello.substr(0, 2));
  seed("packets", "length-one", std::string(1, '\0') + header(1) + "1");
  seed("packets", "length-too-large", std::string(1, '\0') + header(9'000'000) + "{}");
  seed("packets", "not-json", std::string(1, '\0') + header(5) + "{\"a\":");
  seed("packets", "reply", std::string(1, '\6') + framed({{"Reply", "a1"}, {"Kind", "error"}, {"Text", "hata"}}));
}

void jsonTexts() {
  seed("json", "hello", hv::toJsonText(kHello));
  seed("json", "tile", hv::toJsonText({{"Kind", "tile"}, {"X", 0}, {"Y", 512}, {"Data", hv::base64Encode(jpeg(16, 16, 50))}}));
  seed("json", "escapes", R"({"a":"\"\\\/\b\f\n\r\t\u00e7\ud83d\ude00","b":"ğüşiöç"})");
  seed("json", "numbers", R"([0,-0,1.5,-2.5e-3,1E308,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1e400])");
  seed("json", "nested", std::string(300, '[') + std::string(300, ']'));
  seed("json", "literals", R"({"t":true,"f":false,"n":null,"e":{},"a":[]})");
  seed("json", "whitespace", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n");
  seed("json", "bad-utf8", std::string("{\"a\":\"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\"}"));
  seed("json", "lone-surrogate", R"(["\ud800","\udc00x"])");
  seed("json", "long-string", "\"" + std::string(5000, 'A') + "\"");
  seed("json", "duplicate-keys", R"({"a":1,"a":2})");
}

void connectionCodes() {
  hv::InvitationParts parts;
  parts.host = "192.168.1.20";
  parts.port = 47831;
  parts.fingerprint = std::string(32, 'a') + std::string(32, 'F');
  parts.pin = "12345678";
  parts.localHost = "127.0.0.1";
  const json v2 = hv::makeInvitation(parts);
  parts.room = std::string(64, '0');
  const json v3 = hv::makeInvitation(parts);
  seed("connection_code", "code-v2", std::string(1, '\0') + hv::connectionCode(v2));
  seed("connection_code", "code-v3", std::string(1, '\0') + hv::connectionCode(v3));
  seed("connection_code", "invitation-v2", "\x01" + v2.dump());
  seed("connection_code", "invitation-v3", "\x01" + v3.dump());
  json wrong = v3;
  wrong["Room"] = 42;
  seed("connection_code", "room-not-text", "\x01" + wrong.dump());
  wrong = v2;
  wrong["Port"] = 1e300;
  seed("connection_code", "port-huge", "\x01" + wrong.dump());
  seed("connection_code", "base64-broken", std::string(1, '\0') + "eyJWZXJzaW9uIjoyfQ=*=");
  seed("connection_code", "not-an-object", "\x01[2,3]");
}

void tiles() {
  seed("tiles", "png-tile", placed(0, 256, 128, 0, 0) + png(64, 48));
  seed("tiles", "jpeg-tile", placed(0, 256, 128, 60, 40) + jpeg(64, 48, 75));
  seed("tiles", "png-1x1", placed(8, 4, 4, 1, 1) + png(1, 1));
  seed("tiles", "jpeg-odd", placed(8, 100, 40, 3, 2) + jpeg(17, 9, 10));
  seed("tiles", "png-three-times", placed(0x80, 300, 300, 100, 100) + png(33, 20));
  seed("tiles", "jpeg-beyond-room", placed(0, 64, 64, 40, 0) + jpeg(32, 32, 90));
  seed("tiles", "png-truncated", placed(0, 256, 256, 0, 0) + png(64, 64).substr(0, 60));
  seed("tiles", "jpeg-truncated", placed(0, 256, 256, 0, 0) + jpeg(64, 64, 80).substr(0, 300));
  seed("tiles", "frame-png", placed(7, 0, 0, 0, 0) + png(40, 30));
  seed("tiles", "frame-jpeg", placed(7, 0, 0, 0, 0) + jpeg(40, 30, 60));
  // At a place of the grid, twice in a frame: the second is compared with the first.
  seed("tiles", "jpeg-restarts", placed(0x40, 300, 200, 0, 0) + jpegRestarts(120, 72, 90));
  seed("tiles", "jpeg-restarts-odd", placed(0, 100, 40, 0, 0) + jpegRestarts(37, 21, 95));
}

void hostRequests() {
  const auto request = [](const char* name, const json& packet) { seed("host_requests", name, packet.dump()); };
  request("quality", {{"Kind", "quality"}, {"IntervalMs", 50}, {"Number", 80}, {"X", 1280}, {"Text", "png"}});
  request("quality-odd", {{"Kind", "quality"}, {"IntervalMs", -1.5}, {"Number", 1e20}, {"X", 4294967296}});
  request("input-mouse", {{"Kind", "input"}, {"Monitor", "SYN-1"}, {"Text", "mouse"}, {"X", 32768}, {"Y", 32768},
                          {"Number", 0xC003}, {"IntervalMs", 0}});
  request("input-key", {{"Kind", "input"}, {"Monitor", "SYN-1"}, {"Text", "key"}, {"Number", 0x41}, {"Flag", true}});
  request("monitor", {{"Kind", "monitor"}, {"Monitor", "SYN-1"}});
  request("monitor-unknown", {{"Kind", "monitor"}, {"Monitor", "HDMI-9"}});
  request("list-root", {{"Kind", "list"}, {"Text", ""}, {"Id", "1"}});
  request("list-sub", {{"Kind", "list"}, {"Text", "Belgeler/iç"}, {"Id", "2"}});
  request("list-outside", {{"Kind", "list"}, {"Text", "../../etc"}, {"Id", "3"}});
  request("delete", {{"Kind", "delete"}, {"Text", "not.txt"}, {"Id", "4"}});
  request("get", json::array({{{"Kind", "get-start"}, {"Text", "Belgeler/iç/veri.bin"}, {"Id", "5"}},
                              {{"Kind", "get-chunk"}, {"Id", "6"}},
                              {{"Kind", "get-chunk"}, {"Id", "7"}}}));
  request("put", json::array({{{"Kind", "put-start"}, {"Text", "yeni.txt"}, {"X", 5}, {"Id", "8"}},
                              {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string("hello"))}, {"Id", "9"}},
                              {{"Kind", "put-end"}, {"Id", "10"}}}));
  request("put-cancel", json::array({{{"Kind", "put-start"}, {"Text", "b.txt"}, {"X", 10}, {"Id", "11"}},
                                     {{"Kind", "file-cancel"}, {"Id", "12"}}}));
  request("media-invite", {{"Kind", "media-invite"}, {"Room", std::string(24, 'a')}, {"Id", "13"}});
  request("audio", {{"Kind", "audio"}, {"Source", "mic"}, {"Level", 0.5}});
  request("clipboard", {{"Kind", "clipboard-files"}, {"Id", "14"}});
  request("ping", {{"Kind", "ping"}, {"Id", "15"}});
  request("session-ready", {{"Kind", "session-ready"}, {"Id", "16"}});
  request("kind-not-text", {{"Kind", 5}, {"Id", "17"}});
}

void deviceIdentity() {
  seed("device_identity", "identity", "\x01" + json({{"Id", "123456789"}, {"Refresh", "r"}, {"Uid", "u"}}).dump());
  seed("device_identity", "identity-dashes", "\x01" + json({{"Id", "123-456 789"}}).dump());
  seed("device_identity", "identity-bad-id", "\x01" + json({{"Id", 123456789}}).dump());
  seed("device_identity", "not-an-object", "\x01[1]");
  seed("device_identity", "not-json", "\x01{\"Id\":");
  // A blob of the file-key store with a key id nobody has, and a short one.
  std::string blob = "HVP1";
  blob += '\x02';
  blob += std::string(8, '\x11') + std::string(12, '\x22') + "ciphertext" + std::string(16, '\x33');
  seed("device_identity", "blob-file-key", std::string(1, '\0') + blob);
  blob[4] = '\x01';
  seed("device_identity", "blob-keyring", std::string(1, '\0') + blob);
  seed("device_identity", "blob-short", std::string(1, '\0') + blob.substr(0, 20));
}

// 20 ms of µ-law sound as the capture side encodes it.
std::string soundPacket() {
  std::string mulaw(320, '\0');
  for (std::size_t i = 0; i < mulaw.size(); ++i) mulaw[i] = char((i * 37) ^ 0xD5);
  return hv::base64Encode(mulaw);
}

// Requests of a viewer granted full file access, on absolute paths ("$SHARE"
// is a folder of the run's own), with the clipboard's and sound's requests.
void hostFullRequests() {
  const auto request = [](const char* name, const json& packet) { seed("host_full", name, packet.dump()); };
  request("list-everything", {{"Kind", "list"}, {"Text", ""}, {"Id", "1"}});
  request("list-share", {{"Kind", "list"}, {"Text", "$SHARE"}, {"Id", "2"}});
  request("list-backslashes", {{"Kind", "list"}, {"Text", "$SHARE\\Belgeler\\iç"}, {"Id", "3"}});
  request("list-relative", {{"Kind", "list"}, {"Text", "Belgeler"}, {"Id", "4"}});
  request("list-root", {{"Kind", "list"}, {"Text", "/"}, {"Id", "5"}});
  request("get", json::array({{{"Kind", "get-start"}, {"Text", "$SHARE/Belgeler/iç/veri.bin"}, {"Id", "6"}},
                              {{"Kind", "get-chunk"}, {"Id", "7"}},
                              {{"Kind", "get-chunk"}, {"Id", "8"}}}));
  request("put", json::array({{{"Kind", "put-start"}, {"Text", "$SHARE/yeni.txt"}, {"Number", 5}, {"Id", "9"}},
                              {{"Kind", "put-chunk"}, {"Data", hv::base64Encode(std::string("hello"))}, {"Id", "10"}},
                              {{"Kind", "put-end"}, {"Id", "11"}}}));
  request("delete", {{"Kind", "delete"}, {"Text", "$SHARE/not.txt"}, {"Id", "12"}});
  request("delete-dots", {{"Kind", "delete"}, {"Text", "$SHARE/Belgeler/../not.txt"}, {"Id", "13"}});
  request("clipboard-files", {{"Kind", "clipboard-files"}, {"Id", "14"}});
  request("clipboard-stage", {{"Kind", "clipboard-stage"}, {"Id", "15"}});
  request("clipboard-paste", {{"Kind", "clipboard-paste"}, {"Entries", json::array({{{"Path", "$SHARE/not.txt"}}})}, {"Id", "16"}});
  request("clipboard-drop", {{"Kind", "clipboard-drop"}, {"Monitor", "SYN-1"}, {"X", 32768}, {"Y", 1e300},
                             {"Entries", json::array({{{"Path", "$SHARE/not.txt"}}})}, {"Id", "17"}});
  request("clipboard-unknown", {{"Kind", "clipboard-cut"}, {"Id", "18"}});
  request("audio-microphone", {{"Kind", "audio"}, {"Source", "microphone"}, {"Data", soundPacket()}, {"Level", 0.4}});
  request("audio-desktop", json::array({{{"Kind", "audio"}, {"Source", "desktop"}, {"Data", soundPacket()}},
                                        {{"Kind", "audio"}, {"Source", "desktop"}, {"Data", "/w=="}}}));
  request("audio-bad", {{"Kind", "audio"}, {"Source", "hoparlör"}, {"Data", "!!"}});
  request("media-invite", {{"Kind", "media-invite"}, {"Room", "0123456789abcdef01234567"}, {"Id", "19"}});
}

// A host's answers, the first byte choosing what the viewer asks (see
// viewer_fuzz.cpp): 0 download, 1 clipboard files, 2 list, 3 hello, 4 upload.
void viewerScripts() {
  const auto script = [](const char* name, char choice, const json& packets) {
    seed("viewer", name, std::string(1, choice) + packets.dump());
  };
  const std::string block = hv::base64Encode(std::string("merhaba"));
  script("download", 0, json::array({{{"Reply", 1}, {"Number", 7}},
                                      {{"Reply", 1}, {"Data", block}},
                                      {{"Reply", 1}, {"Data", ""}}}));
  script("download-short", 0, json::array({{{"Reply", 1}, {"Number", 9}}, {{"Reply", 1}, {"Data", block}}, {{"Reply", 1}}}));
  script("download-long", 0, json::array({{{"Reply", 1}, {"Number", 3}}, {{"Reply", 1}, {"Data", block}}}));
  script("download-size-float", 0, json::array({{{"Reply", 1}, {"Number", 1e300}}, {{"Reply", 1}, {"Data", ""}}}));
  script("download-refused", 0, json::array({{{"Reply", 1}, {"Kind", "error"}, {"Text", "Dosya yok."}}}));
  script("clipboard-files", 1,
         json::array({{{"Reply", 1},
                       {"Entries", json::array({{{"Name", "not.txt"}, {"Path", "C:\\a\\not.txt"}, {"Directory", false}, {"Size", 7}},
                                                {{"Name", "klasör"}, {"Path", "C:\\a\\klasör"}, {"Directory", true}},
                                                {{"Name", "..\\..\\x"}, {"Path", "/etc/passwd"}}})}},
                      {{"Reply", 1}, {"Number", 7}},
                      {{"Reply", 1}, {"Data", block}},
                      {{"Reply", 1}, {"Data", ""}}}));
  script("list", 2, json::array({{{"Reply", 1},
                                  {"Entries", json::array({{{"Name", "Belgeler"}, {"Path", "Belgeler"}, {"Directory", true}, {"Size", 0}},
                                                           {{"Name", "not.txt"}, {"Path", "not.txt"}, {"Size", 7}}})}}}));
  // A welcome as the host writes it: rights, tiles, its name, its monitors
  // (primary first) and the one it shows.
  const json monitors = json::array({{{"Id", "DP-1"}, {"Number", 1}, {"Width", 2560}, {"Height", 1440}, {"Primary", true}},
                                     {{"Id", "HDMI-1"}, {"Number", 2}, {"Width", 1920}, {"Height", 1080}, {"Primary", false}}});
  script("welcome", 3, json::array({{{"Reply", 1}, {"Kind", "welcome"}, {"Flag", true}, {"Number", 2}, {"X", 1},
                                     {"Text", "Ev bilgisayarı"}, {"Monitors", monitors}, {"Monitor", "HDMI-1"}}}));
  script("welcome-view-only", 3, json::array({{{"Reply", 1}, {"Kind", "welcome"}, {"Flag", false}, {"Number", 0}, {"X", 0},
                                               {"Text", "ofis"}, {"Monitors", json::array()}, {"Monitor", ""}}}));
  script("upload", 4, json::array({{{"Reply", 1}}, {{"Reply", 1}}, {{"Reply", 1}}}));
  script("host-sound", 2, json::array({{{"Kind", "audio"}, {"Source", "desktop"}, {"Data", soundPacket()}, {"Level", 0.7}},
                                       {{"Kind", "audio"}, {"Source", "microphone"}, {"Data", soundPacket()}},
                                       {{"Kind", "audio-error"}, {"Source", "desktop"}, {"Text", "Ses aygıtı yok."}},
                                       {{"Reply", 1}, {"Entries", json::array()}}}));
  script("media-invite", 3, json::array({{{"Kind", "media-invite"}, {"Room", "0123456789abcdef01234567"}},
                                         {{"Kind", "media-invite"}, {"Room", 7}},
                                         {{"Reply", 1}, {"Kind", "welcome"}}}));
  using namespace std::string_literals;
  // After the welcome, bodies as a hostile host sends them, each after a NUL:
  // bytes that are not UTF-8, envelopes of the wrong type, a lone surrogate.
  const json welcome = json::array({{{"Reply", 1}, {"Kind", "welcome"}, {"Text", "x"}, {"Monitors", json::array()}}});
  seed("viewer", "raw-not-utf8", std::string(1, 3) + welcome.dump() + "\0{\"Kind\":\"x\xFF\"}"s);
  seed("viewer", "raw-envelopes", std::string(1, 3) + welcome.dump() + "\0[1]\0{\"Kind\":5}"s);
  seed("viewer", "raw-surrogate", std::string(1, 3) + welcome.dump() + "\0{\"Kind\":\"\\udc00\"}"s);
}

// The meeting page's messages to the program, NUL-separated, in the shapes
// meeting.js posts them (see meeting_page_fuzz.cpp).
void meetingPageInputs() {
  const auto messages = [](const char* name, const std::vector<json>& list) {
    std::string bytes;
    for (const json& message : list) bytes += (bytes.empty() ? "" : std::string(1, '\0')) + message.dump();
    seed("meeting_page", name, bytes);
  };
  const json participants = json::array(
      {{{"id", "c1"}, {"name", "Ayşe Yılmaz"}, {"mic", true}, {"camera", true}, {"connected", true},
        {"photoURL", "https://lh3.googleusercontent.com/a/x"}},
       {{"id", "c2"}, {"name", "Mehmet"}, {"mic", false}, {"camera", false}, {"connected", false}}});
  const json state = {{"type", "native-state"}, {"audioBlocked", false}, {"joined", true},
                      {"room", "0123456789abcdef01234567"}, {"client", "c1"}, {"title", "Haftalık toplantı"},
                      {"limit", 8}, {"mic", true}, {"camera", true}, {"screen", false}, {"screenOwner", ""},
                      {"micLevel", 0.4}, {"status", "Görüşmeye katıldınız."}, {"participants", participants}};
  json sharing = state;
  sharing["screenOwner"] = "c2";
  messages("call", {state,
                    {{"type", "video-frame"}, {"peer", "c1"}, {"sequence", 1}, {"data", hv::base64Encode(jpeg(64, 48, 85))}},
                    sharing,
                    {{"type", "video-frame"}, {"peer", "screen:c2"}, {"sequence", 2}, {"data", hv::base64Encode(png(40, 30))}},
                    {{"type", "native-state"}, {"joined", false}, {"participants", json::array()}}});
  messages("frame-unknown-peer", {{{"type", "video-frame"}, {"peer", "c9"}, {"sequence", 7}, {"data", "/9j/"}}});
  messages("devices",
           {{{"type", "native-devices"},
             {"cameras", json::array({{{"id", ""}, {"label", "Linux varsayılanı"}}, {{"id", "cam-1"}, {"label", "Kamera 1"}}})},
             {"microphones", json::array({{{"id", ""}, {"label", "Linux varsayılanı"}}, {{"id", "mic-1"}, {"label", "Mikrofon 1"}}})},
             {"preferences", {{"camera", "cam-1"}, {"microphone", "mic-1"}, {"volume", 80}, {"echo", true}, {"noise", true},
                              {"quality", 85}, {"frameInterval", 67}}}}});
  messages("health", {{{"type", "media-health"},
                       {"microphone", {{"label", "Mikrofon 1"}, {"state", "live"}, {"enabled", true}, {"muted", false},
                                       {"level", 0.2}, {"captureLatency", nullptr}}},
                       {"connections", json::array({{{"peer", "c2"}, {"state", "connected"}, {"roundTripMs", 12.5}}})},
                       {"frameAwaitingAcknowledgement", false}}});
  messages("calls", {{{"id", 1}, {"request", {{"action", "bootstrap"}}}},
                     {{"id", 2}, {"request", {{"action", "join"}, {"client", "c1"}, {"room", "0123456789abcdef01234567"}}}},
                     {{"id", 3}, {"request", {{"action", "poll"}, {"client", "c1"}, {"room", "0123456789abcdef01234567"}}}},
                     {{"id", 4}, {"request", {{"action", "inviteDesktop"}, {"room", "0123456789abcdef01234567"}}}},
                     {{"id", 5}, {"request", {{"action", "leave"}, {"client", "c1"}, {"room", "0123456789abcdef01234567"}}}}});
  messages("odd", {{{"type", 5}}, {{"id", 1.5}, {"request", {{"action", "join"}}}}, {{"id", 6}, {"request", {{"action", "format"}}}}});
}

// The meeting page's frames, states and actions, and the browser's pipe
// (see meeting_fuzz.cpp).
void meetingInputs() {
  seed("meeting", "frame-jpeg", std::string(1, '\0') + hv::base64Encode(jpeg(64, 48, 70)));
  seed("meeting", "frame-png", std::string(1, '\0') + hv::base64Encode(png(33, 17)));
  seed("meeting", "frame-png-truncated", std::string(1, '\0') + hv::base64Encode(png(40, 40).substr(0, 90)));
  seed("meeting", "frame-not-base64", std::string(1, '\0') + "data:image/jpeg;base64,/9j/");
  seed("meeting", "native-state",
       "\x01" + json({{"type", "native-state"}, {"client", "c1"}, {"mic", false}, {"camera", false},
                      {"participants", json::array({{{"id", "c1"}, {"mic", true}}, {{"id", "preview"}}, 7})}}).dump());
  seed("meeting", "native-state-odd", "\x01" + json({{"type", "native-state"}, {"client", 5}, {"participants", {{"id", "c1"}}}}).dump());
  seed("meeting", "action", "\x02inviteDesktop");
  std::string pipe;
  for (const json& message :
       {json({{"id", "$ID"}, {"result", {{"sessionId", "S"}}}}),
        json({{"method", "Runtime.bindingCalled"},
              {"params", {{"name", "__halvioPost"}, {"payload", "{\"type\":\"video-frame\"}"}, {"executionContextId", 3}}},
              {"sessionId", "S"}}),
        json({{"id", 2}, {"error", {{"code", -32000}, {"message", "Cannot find context"}}}, {"sessionId", "S"}}),
        json({{"method", "Fetch.requestPaused"}, {"params", {{"requestId", "r1"}, {"request", {{"url", "https://halvio.invalid/"}}}}}})})
    pipe += message.dump() + std::string(1, '\0');
  // The answer's id as a bare number in the text (see meeting_fuzz.cpp).
  for (auto at = pipe.find("\"$ID\""); at != std::string::npos; at = pipe.find("\"$ID\""))
    pipe.replace(at, 5, "$ID");
  seed("meeting", "pipe", "\x03" + pipe);
  seed("meeting", "pipe-unfinished", "\x03" + pipe + "{\"id\":3,\"res");
  seed("meeting", "pipe-id-not-a-number", "\x03{\"id\":\"1\",\"result\":{}}" + std::string(1, '\0') + "{\"id\":1e300}" + std::string(1, '\0'));
}

// An offer as the WebRTC engine writes it: one data channel, host and
// server-reflexive candidates, no trickle.
const std::string kOffer =
    "v=0\r\no=- 4327261771880257373 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-options:trickle\r\n"
    "a=group:BUNDLE application0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\na=ice-ufrag:Z8fJ\r\na=ice-pwd:0b4aXq1hR6W7b0jS1xP2yVvA\r\na=mid:application0\r\n"
    "a=sctp-port:5000\r\na=max-message-size:16384\r\n"
    "a=fingerprint:sha-256 3A:1F:00:8B:5C:2D:9E:71:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11\r\n"
    "a=candidate:1 1 UDP 2015363327 127.0.0.1 50123 typ host\r\n"
    "a=candidate:2 1 UDP 1679819007 203.0.113.7 61000 typ srflx raddr 127.0.0.1 rport 50123\r\n"
    "a=candidate:3 1 TCP 1010827519 127.0.0.1 9 typ host tcptype active\r\na=end-of-candidates\r\n";

std::string lengthPrefixed(const std::string& message) {
  return std::string{char(message.size() >> 8), char(message.size())} + message;
}

// Descriptions as a signal document carries them, and data-channel messages
// as TLS records cut into them (see rtc_sdp_fuzz.cpp, rtc_framing_fuzz.cpp).
void rtcInputs() {
  seed("rtc_sdp", "offer", std::string(1, '\0') + kOffer);
  std::string answer = kOffer;
  answer.replace(answer.find("a=setup:actpass"), 15, "a=setup:active");
  seed("rtc_sdp", "answer", std::string(1, '\2') + answer);
  std::string hostile = kOffer;
  hostile += "a=candidate:4 1 UDP 1 halvio-fuzz.invalid 1 typ host\r\n";
  hostile += "a=candidate:5 1 UDP 1 2001:db8::1 65535 typ relay raddr 0.0.0.0 rport 0\r\n";
  hostile += "a=candidate:6 1 UDP 99999999999 127.0.0.1 0 typ prflx\r\n";
  hostile += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\na=mid:audio0\r\n";
  seed("rtc_sdp", "offer-odd-candidates", std::string(1, '\0') + hostile);
  seed("rtc_sdp", "offer-lf-only", std::string(1, '\0') + "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nt=0 0\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n");
  seed("rtc_sdp", "not-sdp", std::string(1, '\0') + "{\"type\":\"offer\"}");
  const std::string record = framed(kHello);
  seed("rtc_framing", "messages-whole", "\x01" + lengthPrefixed(record) + lengthPrefixed(record));
  seed("rtc_framing", "messages-small-reads", "\x03" + lengthPrefixed(record.substr(0, 5)) + lengthPrefixed(record.substr(5)));
  seed("rtc_framing", "messages-empty-and-large", "\x7f" + lengthPrefixed("") + std::string{char(0x40), char(0x00)} + record);
  // The inbox past its limits (the first byte's bit 7): a message one byte
  // over the message limit; a message at the limit repeated past the queue
  // limit, with reads between; reads of every size.
  const std::string record16k = std::string{char(0x40), char(0x00)} + record;
  seed("rtc_framing", "inbox-message-over-limit", "\x80" + std::string(1, '\0') + record16k + std::string(1, '\0') +
                                                   std::string{char(0x40), char(0x01)} + record);
  seed("rtc_framing", "inbox-queue-over-limit", "\x80" + std::string(1, '\0') + record16k + "\xfd\x02\x10\x00" + "\xfd\xfd");
  seed("rtc_framing", "inbox-reads", "\x80" + std::string(1, '\0') + lengthPrefixed(record) + "\x02\x00\x05" +
                                      std::string(1, '\0') + lengthPrefixed("") + "\x03" + "\x05" + "\x03");
  seed("rtc_framing", "message-at-limit", "\x41" + std::string{char(0x40), char(0x00)} + record + std::string{char(0x40), char(0x01)} + record);
}

// Records as the channel's own record reader meets them: a control byte
// (bit 0: the bytes as they travel, else sealed; bits 1-2: application
// data, alert, handshake, change cipher spec), a 2-byte length and the
// payload (see records_fuzz.cpp).
std::string record(int control, const std::string& payload) {
  return std::string{char(control), char(payload.size() >> 8), char(payload.size())} + payload;
}

void recordInputs() {
  const std::string packet = framed(kHello);
  seed("records", "application-data", "\x08" + record(0, packet) + record(0, std::string(16384, 'b')));
  seed("records", "byte-at-a-time-whole-reads", "\x10" + record(0, packet) + record(0, ""));
  seed("records", "close-notify", "\x1c" + record(0, packet) + record(2, std::string("\x01\x00", 2)));
  seed("records", "warning-then-data", "\x0b" + record(2, "\x01\x5a") + record(0, packet));
  seed("records", "fatal-alert", "\x05" + record(2, "\x02\x28"));
  seed("records", "renegotiation", "\x06" + record(4, std::string("\x00\x00\x00\x00", 4)));
  seed("records", "over-the-limit", "\x1e" + record(0, std::string(16385, 'o')));
  seed("records", "forged", "\x07" + record(1, "\x17\x03\x03\x00\x15" + std::string(21, 'f')));
  seed("records", "cut-short", "\x02" + record(1, "\x17\x03\x03\x40"));
}

// Requests as the core's cloud client and the login page send them, with the
// placeholders the cloud target fills in (see cloud_fuzz.cpp).
void cloudRequests() {
  const auto request = [](const char* name, const std::string& text) { seed("cloud", name, text); };
  const std::string documents = "/v1/projects/$PROJECT/databases/(default)/documents/projects/Halvio/";
  const auto call = [](const std::string& function, const json& data, const char* bearer = "$B") {
    return "POST /functions/" + function + "\nAuthorization: Bearer " + bearer + "\n\n" +
           json({{"data", data}}).dump();
  };
  request("sign-up", "POST /v1/accounts:signUp?key=$KEY\nContent-Type: application/json\n\n{\"returnSecureToken\":true}");
  request("sign-up-bad-key", "POST /v1/accounts:signUp?key=AIza\n\n{}");
  request("custom-token", "POST /v1/accounts:signInWithCustomToken?key=$KEY\n\n{\"token\":\"$CUSTOM\",\"returnSecureToken\":true}");
  request("refresh", "POST /v1/token?key=$KEY\n\n{\"grant_type\":\"refresh_token\",\"refresh_token\":\"$REFRESH\"}");
  request("delete-account", "POST /v1/accounts:delete?key=$KEY\n\n{\"idToken\":\"$A\"}");
  const json room = {{"hostUid", {{"stringValue", "$UIDA"}}}, {"expiresAt", {{"timestampValue", "2030-01-01T00:00:00Z"}}}};
  const json signal = {{"callerUid", {{"stringValue", "$UIDB"}}},
                       {"offer", {{"stringValue", kOffer}}},
                       {"expiresAt", {{"timestampValue", "2030-01-01T00:00:00.5Z"}}}};
  const std::string roomPath = documents + "invitations/" + std::string(64, 'a');
  request("room-then-signal",
          "PATCH " + roomPath + "?currentDocument.exists=false\nAuthorization: Bearer $A\n\n" + json({{"fields", room}}).dump() +
              "\n--\nPATCH " + roomPath + "/signal/connection?currentDocument.exists=false\nAuthorization: Bearer $B\n\n" +
              json({{"fields", signal}}).dump() + "\n--\nPATCH " + roomPath +
              "/signal/connection?updateMask.fieldPaths=answer\nAuthorization: Bearer $A\n\n" +
              json({{"fields", {{"answer", {{"stringValue", kOffer}}}}}}).dump() + "\n--\nGET " + roomPath +
              "/signal/connection\nAuthorization: Bearer $B\n\n");
  const json typed = {{"ownerUid", {{"stringValue", "$UIDB"}}},
                      {"n", {{"integerValue", "-9223372036854775808"}}},
                      {"d", {{"doubleValue", 1.5e300}}},
                      {"b", {{"booleanValue", true}}},
                      {"z", {{"nullValue", nullptr}}},
                      {"y", {{"bytesValue", "AAEC"}}},
                      {"r", {{"referenceValue", "projects/p/databases/(default)/documents/a/b"}}},
                      {"g", {{"geoPointValue", {{"latitude", 41.0}, {"longitude", 29.0}}}}},
                      {"a", {{"arrayValue", {{"values", json::array({{{"stringValue", "ç"}}, {{"integerValue", "1"}}})}}}}},
                      {"m", {{"mapValue", {{"fields", {{"k", {{"stringValue", "v"}}}}}}}}}};
  request("device-typed-values", "PATCH " + documents + "devices/123456789\nAuthorization: Bearer $B\n\n" +
                                     json({{"fields", typed}}).dump() + "\n--\nGET " + documents +
                                     "devices/123456789\nAuthorization: Bearer $B\n\n\n--\nDELETE " + documents +
                                     "devices/123456789\nAuthorization: Bearer $B\n\n");
  request("update-mask", "PATCH " + documents + "devices/1?updateMask.fieldPaths=ownerUid&updateMask.fieldPaths=x" +
                             "&currentDocument.exists=true\nAuthorization: Bearer $B\n\n{\"fields\":{}}");
  request("path-escapes", "GET " + documents + "devices/%2e%2e/x%00y//z\nAuthorization: Bearer $A\n\n");
  // Ids that are no text: refused before anything is written.
  const std::string owned = json({{"fields", {{"ownerUid", {{"stringValue", "$UIDB"}}}}}}).dump();
  request("document-ids-not-text", "PATCH " + documents + "devices/%FF\nAuthorization: Bearer $B\n\n" + owned +
                                       "\n--\nPATCH " + documents + "invitations/%C0%AE%C0%AE\nAuthorization: Bearer $B\n\n" +
                                       owned + "\n--\nGET " + documents + "devices/%C3%28\nAuthorization: Bearer $B\n\n" +
                                       "\n--\nPATCH " + documents + "devices/x?%FF=1\nAuthorization: Bearer $B\n\n" + owned);
  request("wrong-project", "GET /v1/projects/other/databases/(default)/documents/a/b\nAuthorization: Bearer $A\n\n");
  request("bad-bearer", "GET " + documents + "devices/1\nAuthorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.c2ln\n\n");
  request("bearer-lowercase", "GET " + documents + "devices/1\nAuthorization: bearer $A\n\n");
  const std::string nonce(64, 'c'), verifier(64, 'd');
  std::string challenge = hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size());
  for (char& c : challenge) c = char(std::tolower(static_cast<unsigned char>(c)));
  request("login-flow", call("halvioLogin", {{"action", "start"}, {"nonce", nonce}, {"challenge", challenge}}, "$A") +
                            "\n--\nPOST /login/state\nContent-Type: application/json\n\n" + json({{"nonce", nonce}}).dump() +
                            "\n--\nPOST /login/complete\nContent-Type: application/json\n\n" +
                            json({{"nonce", nonce}, {"email", "b@example.com"}, {"password", "parola123"}, {"confirmed", true}}).dump() +
                            "\n--\n" + call("halvioLogin", {{"action", "poll"}, {"nonce", nonce}, {"verifier", verifier}}, "$A"));
  request("login-register", "POST /login/register\nContent-Type: application/json; charset=utf-8\n\n" +
                                json({{"email", "Yeni@Example.com "}, {"password", "gizli-parola"}, {"name", "Ayşe"}}).dump());
  request("account-profile", call("halvioAccount", {{"action", "profile"}}));
  request("account-register-device", call("halvioAccount", {{"action", "registerDevice"}, {"deviceId", "123456789"}}));
  request("account-reserve", call("halvioAccount", {{"action", "reserve"}, {"deviceId", "123456789"}}));
  request("account-support", call("halvioAccount", {{"action", "support"}, {"subject", "Yardım"}, {"message", "Merhaba"}}));
  request("meeting-create-join", call("halvioMeeting", {{"action", "create"}, {"title", "Toplantı"}}) + "\n--\n" +
                                     call("halvioMeeting", {{"action", "join"}, {"room", "$ROOM"}, {"client", "c1"}}));
  request("meeting-signal", call("halvioMeeting", {{"action", "signal"}, {"room", "$ROOM"}, {"client", "c1"},
                                                  {"to", "c2"}, {"kind", "offer"}, {"payload", kOffer}}));
  request("meeting-chat", call("halvioMeeting", {{"action", "chatSend"}, {"room", "$ROOM"}, {"text", "selam"}}) +
                              "\n--\n" + call("halvioMeeting", {{"action", "chatPoll"}, {"room", "$ROOM"}}));
  request("messenger-file",
          call("halvioMeeting", {{"action", "messengerSend"}, {"conversation", "$CONV"}, {"kind", "file"}, {"name", "not.txt"},
                                 {"value", hv::base64Encode(std::string("merhaba dünya"))}}) +
              "\n--\n" + call("halvioMeeting", {{"action", "messengerPoll"}, {"conversation", "$CONV"}}));
  request("messenger-open", call("halvioMeeting", {{"action", "messengerOpen"}, {"person", "$UIDC"}}));
  request("messenger-text", call("halvioMeeting", {{"action", "messengerSend"}, {"conversation", "$CONV"}, {"kind", "text"},
                                                  {"value", "merhaba 😀"}}) +
                                "\\n--\\n" +
                                call("halvioMeeting", {{"action", "messengerDelete"}, {"conversation", "$CONV"},
                                                       {"scope", "everyone"}, {"ids", json::array({"x"})}}));
  request("contacts", call("halvioMeeting", {{"action", "addContact"}, {"email", "c@example.com"}}) + "\n--\n" +
                          call("halvioMeeting", {{"action", "saveGroup"}, {"group", "İş"}, {"members", json::array({"$UIDC"})}}) +
                          "\n--\n" + call("halvioMeeting", {{"action", "contacts"}}));
  request("function-no-data", "POST /functions/halvioMeeting\nAuthorization: Bearer $B\n\n{\"dat\":1}");
  request("function-unknown", "POST /functions/nope\n\n{\"data\":null}");
  request("updates", "GET /updates/latest.json\n\n");
  request("login-page", "GET /login.html\n\n");
  request("ip", "GET /ip\n\n");
}

// The back end's route patterns with paths that match them, near misses,
// and paths as long as the server lets through: "pattern\npath".
void routeInputs() {
  const auto route = [](const char* name, const std::string& pattern, const std::string& path) {
    seed("routes", name, pattern + "\n" + path);
  };
  const std::string documents = "/v1/projects/*/databases/(default)/documents/**";
  const std::string documentPath = "/v1/projects/halvio-local/databases/(default)/documents/projects/Halvio/";
  route("literal", "/v1/accounts:signUp", "/v1/accounts:signUp");
  route("literal-miss", "/login.html", "/login.htm");
  route("literal-trailing-slash", "/ip", "/ip/");
  route("function", "/functions/*", "/functions/halvioAccount");
  route("function-empty", "/functions/*", "/functions/");
  route("function-deeper", "/functions/*", "/functions/a/b");
  route("update", "/updates/*", "/updates/manifest.json");
  route("document", documents, documentPath + "devices/123456789");
  route("document-rest-empty", documents, "/v1/projects/p/databases/(default)/documents/");
  route("document-slashes", documents, documentPath + "invitations//x///");
  route("pattern-root", "/", "/");
  route("long-path-1k", documents, "/" + std::string(1024, 'a'));
  route("long-path-30k", "/functions/*", "/" + std::string(30000, 'a'));
  route("long-slashes", "/*/*/**", std::string(20000, '/'));
  route("long-document-id", documents, documentPath + "devices/" + std::string(60000, 'a'));
  route("long-function-name", "/functions/*", "/functions/" + std::string(60000, 'f'));
}

// What clients send on one connection to the back end's server: a byte that
// sets the size of the reads, then requests one after another, whole, cut
// short or past the limits (a field's value of 65,534 bytes in a trailer once
// ended the back end).
void httpRequestInputs() {
  const auto input = [](const char* name, unsigned char pieces, const std::string& bytes) {
    seed("http_requests", name, std::string(1, static_cast<char>(pieces)) + bytes);
  };
  const std::string post = "POST /functions/testEcho HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n" + "b\r\n{\"data\":12}\r\n";
  input("get", 0, "GET /ip?format=json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  input("get-1.0", 3, "GET /ip HTTP/1.0\r\n\r\n");
  input("head", 9, "HEAD /login.html HTTP/1.1\r\nHost: a\r\n\r\n");
  input("post-sized", 40, post + "Content-Length: 11\r\n\r\n{\"data\":12}");
  input("pipelined", 1, "GET /ip HTTP/1.1\r\n\r\n" + post + "Content-Length: 11\r\n\r\n{\"data\":12}" +
                           "GET /ip HTTP/1.1\r\nConnection: close\r\n\r\n");
  input("continue", 7, post + "Expect: 100-continue\r\nContent-Length: 11\r\n\r\n{\"data\":12}");
  input("chunked", 2, chunked + "0\r\n\r\n");
  input("chunked-extensions", 5, post + "Transfer-Encoding: chunked\r\n\r\n3;a=b;c=\"d\"\r\nabc\r\n0;x\r\n\r\n");
  input("trailer", 4, chunked + "0\r\nAuthorization: Bearer forged\r\nX-Forwarded-For: 192.0.2.1\r\n\r\n");
  input("trailer-many-fields", 255, chunked + "0\r\n" + [] {
    std::string fields;
    for (int i = 0; i < 12000; ++i) fields += "a: b\r\n";
    return fields;
  }() + "\r\n");
  input("trailer-field-65533", 255, chunked + "0\r\nX: " + std::string(65533, 'a') + "\r\n\r\n");
  input("trailer-field-65534", 255, chunked + "0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n");
  input("chunk-line-long", 255, post + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(70000, 'e') + "\r\na\r\n");
  input("header-field-long", 255, "GET /ip HTTP/1.1\r\nX: " + std::string(65534, 'a') + "\r\n\r\n");
  input("target-long", 200, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n");
  input("body-over-limit", 255, post + "Content-Length: 1048577\r\n\r\n{}");
  input("chunk-over-limit", 0, post + "Transfer-Encoding: chunked\r\n\r\n100001\r\n");
  input("bad-version", 0, "GET / HTTP/2.0\r\n\r\n");
  input("two-lengths", 0, post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab");
  input("length-and-chunked", 0, post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  // Codings other than chunked alone once left the body unread and what
  // followed answered as a request.
  const std::string next = "GET /ip HTTP/1.1\r\n\r\n";
  input("gzip", 0, post + "Transfer-Encoding: gzip\r\n\r\n" + next);
  input("chunked-identity", 0, post + "Transfer-Encoding: chunked, identity\r\n\r\n" + next);
  input("gzip-and-length", 0, post + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n" + next);
  input("gzip-chunked-two-lines", 3,
        post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next);
  input("chunked-1.0", 0, "POST /functions/testEcho HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next);
  input("chunked-spaced", 1, post + "Transfer-Encoding: , CHUNKED\t,\r\n\r\n0\r\n\r\n" + next);
  input("bare-lf", 0, "GET /ip HTTP/1.1\nHost: a\n\n");
  // A folded line was once joined to the field before it; a trailer that
  // repeated a header's name once took the header's last field away.
  input("folded-header", 1, post + "X-Pad: a\r\n Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n" + next);
  input("folded-trailer", 2, chunked + "0\r\nX-A: a\r\n\tb\r\n\r\n" + next);
  input("trailer-repeats-header", 3,
        "GET /ip HTTP/1.1\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nAuthorization: Bearer t\r\n\r\n0\r\n"
        "X-A: 2\r\nX-Forwarded-For: 192.0.2.1\r\n\r\n" + next);
  input("cut-short", 0, post + "Content-Length: 100\r\n\r\n{\"data\":");
}

// The cloud's replies: a status and body for the HTTPS reader, document
// bodies for the device directory and the rendezvous documents.
void cloudReplies() {
  const auto reply = [](const char* name, std::uint16_t status, const std::string& body) {
    seed("https_reply", name, std::string{char(status >> 8), char(status)} + body);
  };
  reply("ok", 200, R"({"idToken":"t","refreshToken":"r","localId":"u"})");
  reply("no-content", 204, "");
  reply("not-found", 404, R"({"error":{"code":404,"message":"NOT_FOUND"}})");
  reply("denied", 403, R"({"error":{"code":403,"message":"PERMISSION_DENIED","status":"PERMISSION_DENIED"}})");
  reply("long-message", 500, json({{"error", {{"message", std::string(150, 'a') + "ğüşıöç" + std::string(40, 'b')}}}}).dump());
  reply("message-not-text", 400, R"({"error":{"message":7}})");
  reply("error-not-object", 400, R"({"error":"INVALID_ARGUMENT"})");
  reply("html", 502, "<html><body>Bad Gateway</body></html>");
  reply("not-json", 200, "{\"a\":");
  reply("ip", 200, R"({"ip":"203.0.113.7"})");

  hv::InvitationParts parts;
  parts.host = "192.168.1.20";
  parts.port = 47831;
  parts.fingerprint = std::string(64, 'a');
  parts.pin = "12345678";
  parts.room = std::string(64, '0');
  const std::string code = hv::connectionCode(hv::makeInvitation(parts));
  const auto device = [](const char* name, const json& fields) {
    seed("device_directory", name, json({{"name", "projects/p/databases/(default)/documents/devices/123456789"},
                                         {"fields", fields}}).dump());
  };
  const json online = {{"online", {{"booleanValue", true}}},
                       {"expiresAt", {{"timestampValue", hv::isoTimeIn(3600)}}},
                       {"name", {{"stringValue", "Ofis bilgisayarı"}}},
                       {"ownerUid", {{"stringValue", "uid-1"}}},
                       {"invitation", {{"stringValue", code}}}};
  device("online", online);
  json expired = online;
  expired["expiresAt"] = {{"timestampValue", hv::isoTimeIn(-60)}};
  device("expired", expired);
  json offline = online;
  offline["online"] = {{"booleanValue", false}};
  device("offline", offline);
  json wrongTypes = online;
  wrongTypes["online"] = {{"stringValue", "true"}};
  wrongTypes["name"] = {{"integerValue", "7"}};
  device("wrong-types", wrongTypes);
  json broken = online;
  broken["invitation"] = {{"stringValue", "eyJWZXJzaW9uIjozfQ"}};
  device("invitation-broken", broken);
  json missing = online;
  missing.erase("name");
  device("name-missing", missing);
  seed("device_directory", "no-fields", R"({"name":"x"})");
  seed("device_directory", "fields-not-object", R"({"fields":[1,2]})");

  const auto document = [](const char* name, const json& fields) {
    seed("rendezvous", name, json({{"name", "x"}, {"fields", fields}}).dump());
  };
  document("room", {{"hostUid", {{"stringValue", "uid-1"}}}, {"expiresAt", {{"timestampValue", hv::isoTimeIn(3600)}}}});
  document("signal", {{"callerUid", {{"stringValue", "uid-2"}}},
                      {"offer", {{"stringValue", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}}},
                      {"answer", {{"stringValue", ""}}},
                      {"expiresAt", {{"timestampValue", hv::isoTimeIn(90)}}}});
  document("signal-expired", {{"offer", {{"stringValue", "v=0"}}}, {"expiresAt", {{"timestampValue", hv::isoTimeIn(-1)}}}});
  document("answer-not-text", {{"answer", {{"stringValue", 5}}}, {"expiresAt", {{"timestampValue", 5}}}});
  document("time-odd", {{"expiresAt", {{"timestampValue", "2099-02-30T25:61:61.999999999+14:00"}}}});
}

// Replies of the meeting service and the account as the core hands them to
// the program: a first byte choosing the reader, then the JSON text.
void accountReplies() {
  const auto reply = [](const char* name, char choice, const json& body) {
    seed("account_replies", name, std::string(1, choice) + body.dump());
  };
  const json messages = json::array(
      {{{"id", "m1"}, {"senderName", "Cem"}, {"kind", "text"}, {"value", "Merhaba 😀"}, {"mine", false}},
       {{"id", "m2"}, {"senderName", "Bora"}, {"kind", "sticker"}, {"value", "smile"}, {"mine", true}},
       {{"id", "m3"}, {"senderName", "Cem"}, {"kind", "file"}, {"name", "rapor.pdf"}, {"value", "JVBERi0="}},
       {{"id", "m4"}, {"senderName", "Cem"}, {"kind", "text"}, {"deleted", true}}});
  reply("poll", 0, {{"messages", messages}});
  reply("poll-selecting", 4, {{"messages", messages}});
  reply("poll-malformed", 0, {{"messages", json::array({messages[0], {{"id", 7}}, messages[1]})}});
  reply("poll-not-list", 0, {{"messages", {{"id", "m1"}}}});
  const json directory = {
      {"contacts", json::array({{{"id", "u1"}, {"uid", "u1"}, {"name", "Cem Kaya"}, {"email", "cem@example.com"},
                                 {"online", true}, {"photoURL", "https://example.com/p.png"}},
                                {{"id", "u2"}, {"name", "İlknur"}, {"email", "ilknur@example.com"}, {"blocked", true}}})},
      {"groups", json::array({{{"id", "g1"}, {"name", "İş"}, {"members", json::array({"u1", "u9"})}}})},
      {"conversations", json::array({{{"id", "u1"}, {"conversation", "c1"}}, {{"id", "u3"}, {"name", "Deniz"},
                                                                              {"conversation", "c2"}}})}};
  reply("contacts-messenger", 1, directory);
  reply("contacts-page", 5, directory);
  reply("contacts-odd", 1, {{"contacts", {{"id", "u1"}}}, {"groups", json::array({7, {{"members", "u1"}}})}});
  const json state = {
      {"profile", {{"name", "Bora"}, {"email", "b@example.com"}}},
      {"notifications",
       json::array({{{"id", "n1"}, {"kind", "meeting"}, {"room", "0123456789abcdef01234567"}, {"groupName", "Ekip"},
                     {"read", false}},
                    {{"id", "n2"}, {"kind", "messenger"}, {"message", "Cem: selam"}, {"createdAt", {{"_seconds", 1}}}},
                    {{"id", "n3"}, {"kind", "supportReply"}, {"read", true}},
                    {{"id", "n4"}, {"kind", "meeting"}, {"ended", true}}})},
      {"support", json::array({{{"id", "t1"}, {"subject", "Bağlantı"}, {"message", "Bağlanamıyorum"}, {"state", "open"},
                                {"reply", "Yeniden deneyin."}, {"updatedAt", {{"_seconds", 1700000000}}}},
                               {{"id", "t2"}, {"subject", "Fatura"}, {"state", "closed"}, {"updatedAt", 1700000000}},
                               {{"id", "t3"}, {"state", 5}, {"updatedAt", {{"seconds", 1e300}}}}})}};
  reply("account", 2, state);
  reply("account-searching", 6, state);
  reply("account-notifications-object", 2, {{"notifications", {{"a", {{"kind", "messenger"}, {"id", "x"}}}}}});
}

#ifdef HALVIO_FUZZ_XAML
void xaml() {
  const std::string ns = R"( xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation")"
                         R"( xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml")";
  seed("xaml", "shell", ui::narrow(demo::shellXaml()));
  seed("xaml", "overview", ui::narrow(demo::overviewXaml()));
  seed("xaml", "layout", ui::narrow(demo::layoutXaml()));
  seed("xaml", "text", ui::narrow(demo::textXaml()));
  seed("xaml", "inputs", ui::narrow(demo::inputsXaml()));
  seed("xaml", "dialogs", ui::narrow(demo::dialogsXaml()));
  seed("xaml", "glyphs", ui::narrow(demo::glyphsXaml()));
  seed("xaml", "grid", "<Grid" + ns + R"( RowSpacing="4" Padding="1,2,3,4"><Grid.RowDefinitions><RowDefinition Height="Auto"/>)"
                       R"(<RowDefinition Height="2*"/></Grid.RowDefinitions><TextBlock Grid.Row="1" x:Name="T" Text="Merhaba"/></Grid>)");
  seed("xaml", "not-well-formed", "<Grid" + ns + "><StackPanel></Grid>");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: halvio-fuzz-seeds <folder>\n");
    return argc == 2 ? 0 : 2;
  }
  root = argv[1];
  packets();
  jsonTexts();
  connectionCodes();
  tiles();
  hostRequests();
  deviceIdentity();
  cloudRequests();
  routeInputs();
  httpRequestInputs();
  hostFullRequests();
  viewerScripts();
  rtcInputs();
  recordInputs();
  meetingInputs();
  meetingPageInputs();
  cloudReplies();
  accountReplies();
#ifdef HALVIO_FUZZ_XAML
  xaml();
#endif
  return 0;
}
