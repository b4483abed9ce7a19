#pragma once
// Showing a web page in the user's default browser: "xdg-open" started
// without a shell, the address one argument of its own. The address is never
// logged (it may carry a sign-in nonce).
#include <chrono>
#include <functional>
#include <string>

namespace hv::platform {

// True when the page is (being) shown: the opener ended with status 0 within
// the wait, or still runs after it (a browser that stays is an opened page).
// A failed start or a non-zero status within the wait is false.
bool openUrl(const std::string& url);

// The same with any program and wait; openUrl is ("xdg-open", url, 5 s).
bool openUrlWith(const std::string& program, const std::string& url, std::chrono::milliseconds wait);

// Tests hand the address to themselves instead of starting a browser; an
// empty opener restores the real one. Set before any other thread opens a page.
using UrlOpener = std::function<bool(const std::string& url)>;
void setUrlOpener(UrlOpener opener);

}  // namespace hv::platform
