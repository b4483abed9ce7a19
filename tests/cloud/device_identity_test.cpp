// The device identity: identifiers, the protected file, recovery from a file
// that can no longer be read, and the device sign-in against halvio-cloud.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "cloud/device_identity.h"
#include "cloud/firebase_client.h"
#include "cloud_test.h"
#include "platform/files.h"
#include "support/file_size_limit.h"
#include "platform/protect.h"

using testing::StrEq;
using testing::ThrowsMessage;

namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The identity files set aside: "unreadable" ones, or "refused" by the service.
std::vector<std::filesystem::path> backups(const std::string& kind = "unreadable") {
  // Only names in the identity file's own folder that start with "device-identity.bin." plus the
  // kind and a hyphen are collected. Directory order is unspecified, so callers only count the
  // entries or take the single one.
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(hv::deviceIdentityPath().parent_path()))
    if (entry.path().filename().string().starts_with("device-identity.bin." + kind + "-")) found.push_back(entry.path());
  return found;
}

// Counts native log lines equal to text as a whole, so a test can require a message exactly once.
// A missing log counts as zero, and SetUp removes the Logs folder so each test starts at zero.
int logLines(const std::string& text) {
  std::ifstream in(hv::test::isolateUserFolders() / "Halvio" / "Logs" / "native.log");
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line == text;
  return count;
}

// A folder in which nothing can be made, renamed or removed while the object
// lives, also for root: its write permission is taken away, and so is the
// capability that overrides permissions, from this thread only (capabilities
// belong to a thread; the rest of the process keeps them).
class UnwritableFolder {
 public:
  // The mode is read before chmod so the destructor can put it back; if stat fails, the default
  // 0700 is restored instead. Mode 0500 keeps read and search but drops write, so entries can be
  // read but not created, renamed or removed.
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) == 0) mode_ = info.st_mode & 07777;
    ::chmod(folder_.c_str(), 0500);
    // capget fills both 32-bit words of the version-3 sets. If it fails, only the permission bits
    // guard the folder and restore_ stays false.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Each capability number picks a word and a bit: number / 32 is the word and number % 32 the
    // bit, so 35 would clear bit 3 of reduced[1]. Only the effective set is lowered; the permitted
    // set is kept, which lets the destructor raise it again.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      reduced[capability / 32].effective &= ~(1u << (capability % 32));
    // restore_ records whether capset took effect, so the destructor resets capabilities only if
    // they were really lowered.
    restore_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Undoes the constructor in reverse order: capabilities first, then the saved mode.
  ~UnwritableFolder() {
    if (restore_) ::syscall(SYS_capset, &header_, saved_);
    ::chmod(folder_.c_str(), mode_);
  }
  // A copy's destructor would give back the mode and capabilities while the original still expects
  // the folder to be locked.
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

 private:
  std::filesystem::path folder_;
  mode_t mode_ = 0700;
  // Version 3 with pid 0 addresses the calling thread, which is why only this thread loses the
  // capabilities.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool restore_ = false;
};

// Expected exactly once after an unreadable identity is set aside; logLines compares whole lines,
// so the text must match character for character.
const char backupLine[] = "Okunamayan cihaz kimliği silinmeden yedeklendi; yeni cihaz kimliği hazırlanıyor.";
// Expected exactly once after the service refuses the stored account and the old identity is set
// aside.
const char refusedLine[] =
    "Bulut hizmeti kayıtlı cihaz kimliğini tanımadı; eski kimlik yedeklendi, yeni cihaz kimliği oluşturuldu.";

class DeviceIdentityTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // Each test starts without identity, backups or log; the protection key stays.
    const auto folder = hv::test::isolateUserFolders() / "Halvio";
    // Removing the file, not emptying it, is what puts a test in the no-identity state, because a
    // missing file loads as an empty object.
    std::filesystem::remove(folder / "device-identity.bin");
    std::filesystem::remove_all(folder / "Logs");
    // backups() iterates the folder, and directory_iterator throws if it does not exist yet, as
    // before the first save.
    if (std::filesystem::exists(folder))
      for (const char* kind : {"unreadable", "refused"})
        for (const auto& path : backups(kind)) std::filesystem::remove(path);
  }

  // Alters one byte of the stored blob.
  static void alterByte(std::size_t offset, std::uint8_t value) {
    auto blob = readText(hv::deviceIdentityPath());
    // A failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_LT(offset, blob.size());
    blob[offset] = static_cast<char>(value);
    writeText(hv::deviceIdentityPath(), blob);
  }
};

TEST(DeviceId, NormalizeKeepsNineDigitsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"123456789", "123456789"}, {"123 456 789", "123456789"}, {"123-456-789", "123456789"},
      {"\t012 345-678 ", "012345678"}, {"12345678", ""}, {"1234567890", ""}, {"1234a6789", ""},
      {"123.456.789", ""}, {"", ""}, {"１２３４５６７８９", ""}};
  // Spaces, tabs and hyphens are dropped and the rest must be exactly nine ASCII digits: "\t012
  // 345-678 " gives "012345678", while dots, letters, full-width digits and eight or ten digits
  // give "".
  for (const auto& [input, expected] : cases) EXPECT_EQ(hv::normalizeDeviceId(input), expected) << input;
}

TEST(DeviceId, NewIdentifiersAreNineDigitsWithoutLeadingZero) {
  const std::regex form("[1-9][0-9]{8}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto id = hv::newDeviceId();
    // A leading zero never appears in a new identifier, though a stored one may keep it.
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // At least 1991 distinct values out of 2000 draws means at most nine repeats among 900,000,000
  // possible identifiers.
  EXPECT_GT(seen.size(), 1990u);
}

TEST_F(DeviceIdentityTest, StoredFileIsProtectedAndReadsBack) {
  // The non-ASCII character checks that UTF-8 text survives protection and reloading.
  const nlohmann::json identity = {{"Id", "123456789"}, {"Refresh", "refresh-secret-ğ"}, {"Uid", "uid-1"}};
  hv::saveDeviceIdentity(identity);
  const auto path = hv::deviceIdentityPath();
  const auto onDisk = readText(path);
  // The stored bytes must not parse as JSON and must not show the refresh token or the identifier
  // in clear text.
  EXPECT_FALSE(nlohmann::json::accept(onDisk));
  EXPECT_EQ(onDisk.find("refresh-secret"), std::string::npos);
  EXPECT_EQ(onDisk.find("123456789"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary sibling may be left after a save.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_EQ(hv::loadDeviceIdentity(), identity);
}

TEST_F(DeviceIdentityTest, MissingFileIsNoIdentity) { EXPECT_EQ(hv::loadDeviceIdentity(), nlohmann::json::object()); }

struct DamageCase {
  const char* name;
  std::function<void()> damage;
};

// Lets gtest print a case by its name instead of the bytes of the std::function.
void PrintTo(const DamageCase& value, std::ostream* out) { *out << value.name; }

class DamagedIdentity : public DeviceIdentityTest, public testing::WithParamInterface<DamageCase> {};

// A valid identity is saved and then damaged. ensureDeviceId must set the exact damaged bytes
// aside, log once, and store a fresh identity holding only the new Id; the old Refresh and Uid are
// not carried over.
TEST_P(DamagedIdentity, IsMovedAsideWithOneLogLineAndReplaced) {
  hv::saveDeviceIdentity({{"Id", "987654321"}, {"Refresh", "r"}, {"Uid", "u"}});
  GetParam().damage();
  const auto damaged = readText(hv::deviceIdentityPath());

  const auto id = hv::ensureDeviceId();
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{8}"))) << id;
  EXPECT_NE(id, "987654321");

  const auto aside = backups();
  ASSERT_EQ(aside.size(), 1u);
  // Backup names carry this process's id and a number.
  const std::regex name("device-identity\\.bin\\.unreadable-" + std::to_string(::getpid()) + "-[0-9]+");
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(), name)) << aside[0];
  EXPECT_EQ(readText(aside[0]), damaged) << "the unreadable file is kept byte for byte";
  EXPECT_EQ(logLines(backupLine), 1);
  EXPECT_EQ(hv::loadDeviceIdentity(), (nlohmann::json{{"Id", id}}));
}

INSTANTIATE_TEST_SUITE_P(
    DeviceIdentity, DamagedIdentity,
    testing::Values(
        DamageCase{"NotABlob", [] { writeText(hv::deviceIdentityPath(), R"({"Id":"111111111"})"); }},
        DamageCase{"Truncated",
                   [] { writeText(hv::deviceIdentityPath(), readText(hv::deviceIdentityPath()).substr(0, 20)); }},
        DamageCase{"AlteredCiphertext",
                   [] {
                     auto blob = readText(hv::deviceIdentityPath());
                     // Flips the lowest bit of one byte in place, so the length is unchanged and
                     // only that byte differs.
                     blob[30] = static_cast<char>(blob[30] ^ 0x01);
                     writeText(hv::deviceIdentityPath(), blob);
                   }},
        // A blob made with another key, as another user's would be.
        DamageCase{"ForeignKey",
                   [] {
                     auto blob = readText(hv::deviceIdentityPath());
                     blob[6] = static_cast<char>(blob[6] ^ 0x80);
                     writeText(hv::deviceIdentityPath(), blob);
                   }},
        DamageCase{"ProtectedButNotJson",
                   [] {
                     // Correctly protected under the identity's purpose, so the damage lies only
                     // in the JSON inside.
                     const auto blob = hv::platform::protectData(std::string_view("{not json"), "Halvio device identity");
                     writeText(hv::deviceIdentityPath(), std::string(blob.begin(), blob.end()));
                   }},
        DamageCase{"ProtectedForAnotherPurpose",
                   [] {
                     // Validly protected data under another purpose must be treated as unreadable,
                     // not read as an identity.
                     const auto blob = hv::platform::protectData(std::string_view("{}"), "Halvio Google account");
                     writeText(hv::deviceIdentityPath(), std::string(blob.begin(), blob.end()));
                   }}),
    [](const auto& info) { return info.param.name; });

// A key store that cannot be reached is an error, not damage: ensureDeviceId throws with the
// system code, and the file, the backups and the log are left untouched.
TEST_F(DeviceIdentityTest, UnreachableKeyringIsNotDamage) {
  hv::saveDeviceIdentity({{"Id", "987654321"}});
  // The blob now says its key is in the Secret Service, which does not run here.
  alterByte(4, 1);
  const auto before = readText(hv::deviceIdentityPath());
  EXPECT_THAT([] { hv::ensureDeviceId(); },
              ThrowsMessage<std::runtime_error>(StrEq("Cihaz kimliği çözülemedi. Sistem hata kodu: 107")));
  EXPECT_EQ(readText(hv::deviceIdentityPath()), before);
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(logLines(backupLine), 0);
}

// Stored identifiers are normalised on read, and "012-345 678" keeps its leading zero. One that
// does not normalise is replaced while other fields such as Uid stay, and the replacement is
// returned again on the next call.
TEST_F(DeviceIdentityTest, StoredIdentifierRulesOfEnsureDeviceId) {
  hv::saveDeviceIdentity({{"Id", "012-345 678"}, {"Uid", "u"}});
  EXPECT_EQ(hv::ensureDeviceId(), "012345678") << "a stored leading zero stays";
  hv::saveDeviceIdentity({{"Id", "12345678x"}, {"Uid", "u"}});
  const auto replaced = hv::ensureDeviceId();
  EXPECT_NE(replaced, "12345678x");
  EXPECT_EQ(hv::loadDeviceIdentity(), (nlohmann::json{{"Id", replaced}, {"Uid", "u"}}));
  EXPECT_EQ(hv::ensureDeviceId(), replaced) << "a valid identifier is kept";
}

// Six threads start on an empty folder; all must return the same identifier, so no caller may end
// up with one the others never stored.
TEST_F(DeviceIdentityTest, ConcurrentCallersAgreeOnOneIdentifier) {
  std::vector<std::string> ids(6);
  std::vector<std::thread> threads;
  for (auto& id : ids) threads.emplace_back([&id] { id = hv::ensureDeviceId(); });
  for (auto& thread : threads) thread.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
}

// The first sign-in makes one account and stores Uid, Refresh and a new Id. A second client
// refreshes through the token endpoint instead of signing up, rewrites the file and keeps the Id.
// deleteAccount on a device client sends no delete.
TEST_F(DeviceIdentityTest, DeviceSignInSignsUpOnceThenRefreshes) {
  hv::FirebaseClient first;
  first.signInDevice();
  EXPECT_TRUE(first.deviceBound);
  auto stored = hv::loadDeviceIdentity();
  EXPECT_EQ(stored["Uid"], first.uid);
  EXPECT_EQ(stored["Refresh"], first.refreshToken);
  EXPECT_TRUE(std::regex_match(stored["Id"].get<std::string>(), std::regex("[1-9][0-9]{8}")));
  EXPECT_EQ(cloud().count("signUp"), 1);

  const auto firstBlob = readText(hv::deviceIdentityPath());
  hv::FirebaseClient second;
  second.signInDevice();
  EXPECT_EQ(second.uid, first.uid);
  EXPECT_EQ(cloud().count("signUp"), 1);
  EXPECT_EQ(cloud().count("token"), 1);
  EXPECT_NE(readText(hv::deviceIdentityPath()), firstBlob) << "every device sign-in rewrites the file";
  EXPECT_EQ(hv::loadDeviceIdentity()["Id"], stored["Id"]);

  second.deleteAccount();
  EXPECT_EQ(cloud().count("accountDelete"), 0) << "a device account is never deleted";
  EXPECT_FALSE(std::filesystem::exists(hv::deviceIdentityPath().string() + ".tmp"));
}

// Unlike ensureDeviceId, the device sign-in neither checks nor replaces an Id that is already
// stored.
TEST_F(DeviceIdentityTest, DeviceSignInLeavesAPresentIdentifierAlone) {
  hv::saveDeviceIdentity({{"Id", "not-digits"}});
  hv::FirebaseClient client;
  client.signInDevice();
  EXPECT_EQ(hv::loadDeviceIdentity()["Id"], "not-digits");
}

// The service does not know Uid "old", so signInDevice returns true, signs up once, stores a new
// nine-digit Id and keeps the old file byte for byte as a refused backup.
TEST_F(DeviceIdentityTest, AnAccountTheServiceDoesNotKnowIsSetAsideForANewIdentity) {
  // As a program moved from another back end keeps it.
  hv::saveDeviceIdentity({{"Id", "123456789"}, {"Refresh", "from-elsewhere"}, {"Uid", "old"}});
  const auto before = readText(hv::deviceIdentityPath());
  hv::FirebaseClient client;
  EXPECT_TRUE(client.signInDevice());
  EXPECT_TRUE(client.deviceBound);
  EXPECT_NE(client.uid, "old");
  EXPECT_EQ(cloud().count("signUp"), 1);

  const auto stored = hv::loadDeviceIdentity();
  EXPECT_TRUE(std::regex_match(stored.value("Id", ""), std::regex("[1-9][0-9]{8}"))) << stored.dump();
  EXPECT_NE(stored["Id"], "123456789");
  EXPECT_EQ(stored["Refresh"], client.refreshToken);
  EXPECT_EQ(stored["Uid"], client.uid);
  const auto aside = backups("refused");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                               std::regex("device-identity\\.bin\\.refused-" + std::to_string(::getpid()) + "-[0-9]+")))
      << aside[0];
  EXPECT_EQ(readText(aside[0]), before) << "the old identity is kept byte for byte";
  EXPECT_EQ(logLines(refusedLine), 1);

  // The new account is the device's from now on.
  hv::FirebaseClient again;
  // False this time, because the stored account is reused rather than replaced.
  EXPECT_FALSE(again.signInDevice());
  EXPECT_EQ(again.uid, client.uid);
  EXPECT_EQ(hv::loadDeviceIdentity()["Id"], stored["Id"]);
  EXPECT_EQ(cloud().count("signUp"), 1);
}

// An outage proves nothing about the account, and an account the service
// disabled stays shut out: neither replaces the identity.
TEST_F(DeviceIdentityTest, AnOutageOrADisabledAccountLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    const char* error;
  };
  const Case cases[] = {
      {"outage", {{"status", 503}, {"body", "{}"}}, "Firebase / HTTPS: HTTP 503"},
      {"disabled",
       {{"status", 400}, {"body", R"({"error":{"message":"USER_DISABLED"}})"}},
       "Firebase / HTTPS: HTTP 400 \u00B7 USER_DISABLED"},
  };
  hv::FirebaseClient first;
  first.signInDevice();
  const auto before = readText(hv::deviceIdentityPath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault covers the token path for one response only, so each case meets one failure and
    // the next case starts with a working service.
    auto fault = c.fault;
    fault["prefix"] = "/v1/token";
    fault["count"] = 1;
    cloud().addFault(fault);
    hv::FirebaseClient client;
    EXPECT_THAT([&] { client.signInDevice(); }, ThrowsMessage<std::runtime_error>(StrEq(c.error)));
    EXPECT_FALSE(client.deviceBound);
    EXPECT_EQ(readText(hv::deviceIdentityPath()), before);
    EXPECT_TRUE(backups("refused").empty());
  }
  // Only the first client signed up; neither the outage nor the disabled account led to a new
  // account.
  EXPECT_EQ(cloud().count("signUp"), 1);
}

// Where the identity cannot be kept, no sign-in makes an account that no file
// keeps: each retry (the presence thread's, the directory's) would make
// another, each counted against the sign-ups of the computer's address. Once
// the file can be written again, one account is made and kept.
TEST_F(DeviceIdentityTest, AnIdentityThatCannotBeKeptMakesNoAccountOnAnyRetry) {
  enum class Obstacle { unwritableFolder, fullDisk };
  // movedAside tells whether the old file should end up as a refused backup before the failure.
  struct Case {
    const char* name;
    nlohmann::json stored;
    Obstacle obstacle;
    const char* error;
    bool movedAside;
  };
  const nlohmann::json refused = {{"Id", "123456789"}, {"Refresh", "from-elsewhere"}, {"Uid", "old"}};
  const Case cases[] = {
      {"refused account, its file cannot be moved aside", refused, Obstacle::unwritableFolder,
       "Tanınmayan cihaz kimliği yedeklenemedi. Dosya izinlerini kontrol edin.", false},
      {"refused account, moved aside on a full disk", refused, Obstacle::fullDisk, "Cihaz kimliği kaydedilemedi.",
       true},
      {"no account yet, folder cannot be written", {{"Id", "123456789"}}, Obstacle::unwritableFolder,
       "Cihaz kimliği kaydedilemedi.", false},
      {"no account yet, full disk", {{"Id", "123456789"}}, Obstacle::fullDisk, "Cihaz kimliği kaydedilemedi.", false},
  };
  const auto path = hv::deviceIdentityPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again so that each case starts without identity, backups or log.
    SetUp();
    hv::saveDeviceIdentity(c.stored);
    const auto before = readText(path);
    {
      // Both obstacles live only inside this block, and the sign-in after it is expected to
      // succeed.
      std::optional<UnwritableFolder> unwritable;
      hv::test::FileSizeLimit limit;
      if (c.obstacle == Obstacle::unwritableFolder) unwritable.emplace(path.parent_path());
      else ASSERT_EQ(limit.apply(1), 0);
      // Three retries stand for the repeated attempts; each must throw the same error without
      // binding.
      for (int retry = 0; retry < 3; ++retry) {
        hv::FirebaseClient client;
        EXPECT_THAT([&] { client.signInDevice(); }, ThrowsMessage<std::runtime_error>(StrEq(c.error))) << retry;
        EXPECT_FALSE(client.deviceBound);
      }
    }
    // No attempt under an obstacle may create an account.
    EXPECT_EQ(cloud().count("signUp"), 0);
    const auto aside = backups("refused");
    // In the full-disk case of a refused account, the old file is already set aside when saving
    // the new identity fails; otherwise the file stays where it was, byte for byte.
    if (c.movedAside) {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(readText(aside[0]), before) << "the old identity is kept byte for byte";
    } else {
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(readText(path), before);
    }

    // With the obstacle gone, one sign-in makes one account, keeps its Uid and leaves no temporary
    // file.
    hv::FirebaseClient client;
    client.signInDevice();
    EXPECT_EQ(cloud().count("signUp"), 1);
    EXPECT_EQ(hv::loadDeviceIdentity()["Uid"], client.uid);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  }
}

}  // namespace
