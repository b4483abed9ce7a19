#include "chromium_data_channel.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser_process.h"
#include "browser/devtools_pipe.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kLimit = std::chrono::minutes(5);

// The pages come from an origin of their own, answered over DevTools (nothing
// is fetched): a secure origin can be given the media permission, and only
// then does the browser gather candidates on every interface, loopback
// included, rather than on the default route's alone.
const char* const kOrigin = "https://halvio-bench.invalid";
// "<!doctype html><title>data channel</title>"
const char* const kPageBase64 = "PCFkb2N0eXBlIGh0bWw+PHRpdGxlPmRhdGEgY2hhbm5lbDwvdGl0bGU+";

// Resolves once ICE gathering is complete; the descriptions go over whole,
// as ours do.
const char* const kGathered = R"(
  new Promise(resolve => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
  }))";

// Only candidates on 127.0.0.1 reach the other page, so no check leaves the
// loopback interface whatever else the browser gathered.
std::string loopbackOnly(const std::string& sdp) {
  std::istringstream lines(sdp);
  std::string line, kept;
  bool candidate = false;
  while (std::getline(lines, line)) {
    if (line.rfind("a=candidate:", 0) == 0) {
      if (line.find(" 127.0.0.1 ") == std::string::npos || line.find(" udp ") == std::string::npos) continue;
      candidate = true;
    }
    kept += line + "\n";
  }
  if (!candidate) throw std::runtime_error("chromium gathered no candidate on 127.0.0.1:\n" + sdp);
  return kept;
}

}  // namespace

struct ChromiumDataChannel::State {
  browser::BrowserProcess process;
  browser::DevToolsPipe pipe;
  std::string sender, receiver;  // DevTools sessions of the two pages

  explicit State(const browser::LaunchOptions& options)
      : process(options), pipe(process.takeWriteFd(), process.takeReadFd()) {}

  // Each page in a window of its own: a page behind another is hidden, and a
  // hidden page's tasks run at a lower priority.
  std::string page() {
    const std::string target = pipe.call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, {}, kLimit)["targetId"];
    const std::string session =
        pipe.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {}, kLimit)["sessionId"];
    pipe.call("Fetch.enable", {{"patterns", json::array({{{"urlPattern", std::string(kOrigin) + "/*"}}})}}, session,
              kLimit);
    pipe.call("Page.navigate", {{"url", std::string(kOrigin) + "/"}}, session, kLimit);
    // Until the new document answers (the old one may still, or may be gone).
    for (int attempt = 0; attempt < 600; ++attempt) {
      try {
        if (evaluate(session, "location.origin + ':' + document.readyState") == std::string(kOrigin) + ":complete")
          return session;
      } catch (const std::runtime_error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the data channel page did not load");
  }

  void fulfil(const json& params, const std::string& session) {
    pipe.send("Fetch.fulfillRequest",
              {{"requestId", params.value("requestId", "")},
               {"responseCode", 200},
               {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", "text/html"}}})},
               {"body", kPageBase64}},
              session);
  }

  json evaluate(const std::string& session, const std::string& expression) {
    const json reply = pipe.call(
        "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session,
        kLimit);
    if (reply.contains("exceptionDetails")) throw std::runtime_error("page: " + reply["exceptionDetails"].dump());
    return reply["result"].value("value", json());
  }
};

ChromiumDataChannel::ChromiumDataChannel(const std::filesystem::path& folder) {
  browser::LaunchOptions options;
  options.productFolder = folder;
  options.headless = true;
  // Host candidates on the loopback interface, which the browser otherwise
  // leaves out.
  options.extraArguments = {"--allow-loopback-in-peer-connection"};
  state = std::make_unique<State>(options);
  State* const self = state.get();
  state->pipe.onEvent([self](const std::string& method, const json& params, const std::string& session) {
    if (method == "Fetch.requestPaused") self->fulfil(params, session);
  });
  state->pipe.start();
  state->pipe.call("Browser.grantPermissions",
                   {{"origin", kOrigin}, {"permissions", json::array({"audioCapture", "videoCapture"})}}, {}, kLimit);
  state->sender = state->page();
  state->receiver = state->page();
}

ChromiumDataChannel::~ChromiumDataChannel() {
  state->pipe.close();
  state->process.stop();
  state->pipe.join();
}

double ChromiumDataChannel::open() {
  const auto started = Clock::now();
  const std::string offer = state->evaluate(state->sender, std::string(R"((async () => {
    if (window.pc) window.pc.close();
    const pc = window.pc = new RTCPeerConnection({iceServers: []});
    const dc = window.dc = pc.createDataChannel('halvio');
    dc.binaryType = 'arraybuffer';
    window.opened = new Promise((resolve, reject) => {
      dc.onopen = resolve;
      dc.onclose = () => reject(new Error('closed'));
    });
    await pc.setLocalDescription(await pc.createOffer());
    await )") + kGathered + R"(;
    return pc.localDescription.sdp;
  })())");
  const std::string answer = state->evaluate(state->receiver, "(async (offer) => {" + std::string(R"(
    if (window.pc) window.pc.close();
    const pc = window.pc = new RTCPeerConnection({iceServers: []});
    window.channel = new Promise(resolve => pc.ondatachannel = event => {
      event.channel.binaryType = 'arraybuffer';
      resolve(event.channel);
    });
    await pc.setRemoteDescription({type: 'offer', sdp: offer});
    await pc.setLocalDescription(await pc.createAnswer());
    await )") + kGathered + R"(;
    return pc.localDescription.sdp;
  })()" + json(loopbackOnly(offer)).dump() + ")");
  state->evaluate(state->sender, R"((async (answer) => {
    await pc.setRemoteDescription({type: 'answer', sdp: answer});
    await window.opened;
    return true;
  })()" + json(loopbackOnly(answer)).dump() + ")");
  state->evaluate(state->receiver, R"((async () => {
    window.dc = await window.channel;
    if (dc.readyState !== 'open') await new Promise(resolve => dc.onopen = resolve);
    return true;
  })())");
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double ChromiumDataChannel::stream(std::size_t total, std::size_t messageSize, std::size_t bufferedLimit) {
  const std::string bytes = std::to_string(total);
  state->evaluate(state->receiver, "(() => { const total = " + bytes + R"(; let got = 0;
    window.received = new Promise((resolve, reject) => {
      dc.onmessage = event => {
        got += event.data.byteLength;
        if (got >= total) resolve(got);
      };
      dc.onclose = () => reject(new Error('closed'));
    });
    return true;
  })())");
  const auto started = Clock::now();
  // The writer runs on in the page; this call returns at once.
  state->evaluate(state->sender, "(() => { const total = " + bytes + ", size = " + std::to_string(messageSize) +
                                     ", limit = " + std::to_string(bufferedLimit) + R"(;
    const block = new Uint8Array(size).fill(0xA5);
    dc.bufferedAmountLowThreshold = limit;
    window.sending = (async () => {
      let sent = 0;
      while (sent < total) {
        while (sent < total && dc.bufferedAmount <= limit) {
          const n = Math.min(size, total - sent);
          dc.send(n === size ? block : block.subarray(0, n));
          sent += n;
        }
        if (sent < total) await new Promise(resolve => dc.onbufferedamountlow = resolve);
      }
      return sent;
    })();
    return true;
  })())");
  const json got = state->evaluate(state->receiver, "window.received");
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const json sent = state->evaluate(state->sender, "window.sending");
  if (!got.is_number() || !sent.is_number() || got.get<double>() != double(total)) return 0;
  return double(total) / 1e6 / elapsed;
}

}  // namespace bench
