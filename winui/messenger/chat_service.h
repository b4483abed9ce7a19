#pragma once
// One request to the meeting service (chat, contacts, groups) on a background
// job, its reply or error text handed back on the UI thread.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "meetings/page_link.h"

namespace nativeui {

// The host command that carries a request R to the meeting service.
nlohmann::json meetingServiceRequest(nlohmann::json const& request);

// Sends request on a job; done runs on the UI thread with the reply (null on
// failure) and the error text (empty on success). The job touches no member;
// it holds the page alive until done has run.
void runServiceRequest(MeetingPageLink& page, nlohmann::json request,
                       std::function<void(nlohmann::json&& reply, std::string const& error)> done);

// The text an error becomes in the chat's header and dialogs.
std::string chatErrorText(std::exception const& failure);

}  // namespace nativeui
