#pragma once
// The signed-in Google account of the user: one process-wide store of its
// tokens, persisted for the current user in "google-account.bin" (protected so
// that only this user on this computer can read it), and the calls of the
// product's callable cloud functions signed with it.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// {"token": ID token, "refresh": refresh token, "uid": user identifier (written by a refresh)}
extern nlohmann::json accountRecord;
// The file was read, or the record was set, in this process.
extern bool accountLoaded;
// Steady-clock nanoseconds from which "token" counts as expired.
extern std::int64_t accountExpiry;
// Guards the three above and the account file. Held across a token refresh,
// never across a function call.
extern std::mutex accountMutex;

// The text of every authenticated call while no Google account is stored.
inline constexpr char loginRequired[] = "GOOGLE_LOGIN_REQUIRED";

// <per-user folder>/Halvio/google-account.bin
std::filesystem::path accountPath();
// Protects the record and replaces the file atomically; the caller holds accountMutex.
void saveAccount();
// Reads the file into the record once per process; the caller holds accountMutex.
// A read that may succeed later (I/O error, key store unreachable) fails
// without marking the store loaded, so the next call tries again.
void loadAccount();
// Signs out: an empty, loaded record, an expired token and no file; the caller
// holds accountMutex. Fails with "Hesap kaydı silinemedi." when the file stays.
void forgetAccount();

// The account's ID token, refreshed first when due; fails with loginRequired
// while no account is stored.
std::string accountBearer();

// POSTs {"data": data} to the named function, with the account's ID token
// (refreshed first when due) when authenticated; returns its "result".
nlohmann::json callFunction(std::string_view name, const nlohmann::json& data, bool authenticated);
// callFunction("halvioAccount", data, true).
nlohmann::json callAccount(const nlohmann::json& data);

}  // namespace hv
