// The data protection stand-in: AES-256-GCM under a per-user key, with a
// store that cannot be reached told apart from data that is damaged.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/protect.h"
#include "support/cloud_server.h"

namespace {

using hv::platform::UnprotectStatus;

// The tests share the user folder that isolateUserFolders returns, so the key file one test leaves
// there is the one that later tests read, cut or remove.
class ProtectTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::isolateUserFolders(); }
  static std::filesystem::path keyFile() { return hv::test::isolateUserFolders() / "Halvio" / "data-protection.key"; }
  static std::vector<std::uint8_t> protect(std::string_view text, std::string_view description = "test") {
    return hv::platform::protectData(text, description);
  }
};

TEST_F(ProtectTest, RoundTripsAndNeverRepeatsABlob) {
  const std::string text = "{\"Refresh\":\"gizli ğ\"}";
  const auto first = protect(text);
  const auto second = protect(text);
  // Protecting the same text twice must give different blobs, so each blob carries fresh
  // randomness of its own.
  EXPECT_NE(first, second);
  for (const auto& blob : {first, second}) {
    const auto opened = hv::platform::unprotectData(blob, "test");
    ASSERT_EQ(opened.status, UnprotectStatus::ok);
    EXPECT_EQ(opened.plain.view(), text);
  }
  // Empty text still gives a blob that opens as ok, so empty content is a value and not a failure.
  const auto empty = hv::platform::unprotectData(protect(""), "test");
  EXPECT_EQ(empty.status, UnprotectStatus::ok);
  EXPECT_TRUE(empty.plain.empty());
}

TEST_F(ProtectTest, KeyFileIsTheUsersAlone) {
  protect("x");
  struct stat info {};
  ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
  // Only the permission bits are compared, and the key is 32 raw bytes, the size of an AES-256
  // key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  // A key file that others could read is narrowed again, not refused.
  ::chmod(keyFile().c_str(), 0644);
  EXPECT_EQ(hv::platform::unprotectData(protect("y"), "test").status, UnprotectStatus::ok);
  // After protecting and opening again, the mode is back to 0600.
  ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ProtectTest, WrongDescriptionOrAlteredBytesAreDamage) {
  const auto blob = protect("secret", "Halvio device identity");
  // The description is bound into the blob, so opening under another one fails just as altered
  // bytes do.
  EXPECT_EQ(hv::platform::unprotectData(blob, "Halvio Google account").status, UnprotectStatus::damaged);
  for (std::size_t offset = 0; offset < blob.size(); ++offset) {
    auto altered = blob;
    // Bit 2 of each byte is flipped in turn, header included, and every change must read as
    // damage.
    altered[offset] ^= 0x04;
    const auto opened = hv::platform::unprotectData(altered, "Halvio device identity");
    // (Byte 4 names the store; 2 ^ 4 = 6 names none, which is damage too.)
    EXPECT_EQ(opened.status, UnprotectStatus::damaged) << offset;
    // A failed open hands back no partial plaintext.
    EXPECT_TRUE(opened.plain.empty());
  }
  // An empty blob is damage, not an unreachable store.
  EXPECT_EQ(hv::platform::unprotectData({}, "x").status, UnprotectStatus::damaged);
}

TEST_F(ProtectTest, KeyringThatDoesNotRunIsUnavailable) {
  auto blob = protect("secret");
  blob[4] = 1;  // made with a Secret Service key
  const auto opened = hv::platform::unprotectData(blob, "test");
  EXPECT_EQ(opened.status, UnprotectStatus::unavailable);
  // Unavailable answers carry a nonzero error code for reporting.
  EXPECT_NE(opened.code, 0);
}

TEST_F(ProtectTest, UnusableKeyFileIsUnavailableButAMissingOneIsDamage) {
  const auto blob = protect("secret");
  std::string key;
  {
    std::ifstream in(keyFile(), std::ios::binary);
    key.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The five bytes "short" are the wrong length for a key, which reads as an unusable store with
  // EINVAL rather than as damage.
  std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << "short";
  const auto broken = hv::platform::unprotectData(blob, "test");
  EXPECT_EQ(broken.status, UnprotectStatus::unavailable);
  EXPECT_EQ(broken.code, EINVAL);
  EXPECT_THROW(protect("more"), hv::platform::ProtectError) << "a damaged key file is never replaced";

  std::filesystem::remove(keyFile());
  // With no key file at all, the old blob is counted as damaged.
  EXPECT_EQ(hv::platform::unprotectData(blob, "test").status, UnprotectStatus::damaged);
  // A new key is made for new data; the old blob stays unreadable.
  EXPECT_EQ(hv::platform::unprotectData(protect("new"), "test").status, UnprotectStatus::ok);
  EXPECT_EQ(hv::platform::unprotectData(blob, "test").status, UnprotectStatus::damaged);
}

TEST(SecretBytes, WipeEmptiesAndMoveLeavesNoCopy) {
  hv::platform::SecretBytes bytes(4);
  std::fill(bytes.data(), bytes.data() + 4, 0xAB);
  hv::platform::SecretBytes moved = std::move(bytes);
  // A move leaves the source empty, so the four secret bytes exist only in moved.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(moved.size(), 4u);
  moved.wipe();
  EXPECT_TRUE(moved.empty());
  std::string text = "secret";
  hv::platform::wipeText(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
