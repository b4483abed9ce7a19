// "media-settings.json": defaults, what the reader accepts and how it holds
// numbers within their limits, and saving as a merge into the whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "error_text.h"
#include "main_window/media_settings.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using nativeui::readMediaSettings;
using nativeui::saveMediaSettings;

// Reads in binary mode so CRLF line endings reach the exact-text check in the saving test
// unchanged.
std::string readAll(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The eight members the reader yields when there is no file. VideoQuality and FrameInterval are
// absent here; a file that is read adds them, at 85 and 67 unless it sets them, so the read cases
// list them as differences.
json const kDefaults = {{"CameraDevice", ""}, {"Desktop", false}, {"Echo", true},    {"Microphone", false},
                        {"MicrophoneDevice", ""}, {"Noise", true}, {"Playback", false}, {"Volume", 100}};

// Each test gets its own temporary folder. The settings file sits in a subfolder that tests create
// only when they write a file first, so the saving test without a file also shows that saving
// makes the folder itself.
class MediaSettingsTest : public ::testing::Test {
 protected:
  ~MediaSettingsTest() override { std::filesystem::remove_all(folder); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // code under test reads the file; it fails quietly if the subfolder is missing.
  void write(std::string const& text) { std::ofstream(path, std::ios::binary) << text; }
  std::filesystem::path folder = hv::test::makeTempFolder("halvio-media");
  std::filesystem::path path = folder / "Halvio" / "media-settings.json";
};

TEST_F(MediaSettingsTest, WithoutAFileTheEightDefaults) {
  EXPECT_EQ(readMediaSettings(path).toJson(), kDefaults);
}

struct ReadCase {
  char const* name;
  char const* file;
  json expected;  // the members that differ from the defaults, null = absent
};

class MediaSettingsReadTest : public MediaSettingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(MediaSettingsReadTest, ReadsWhatTheFileHolds) {
  std::filesystem::create_directories(path.parent_path());
  write(GetParam().file);
  json expected = kDefaults;
  // A null value removes the member, anything else sets it: for "QualityText" this gives kDefaults
  // with Volume 7 and neither VideoQuality nor FrameInterval.
  for (auto const& [key, value] : GetParam().expected.items()) {
    if (value.is_null()) expected.erase(key);
    else expected[key] = value;
  }
  // Reading goes Volume, then VideoQuality, then FrameInterval, and a number of the wrong type
  // ends it there: in "QualityText" the Volume of 7 is kept, while "x" stops the reading before
  // FrameInterval 50. A non-object or unparsable file gives the same result as no file.
  EXPECT_EQ(readMediaSettings(path).toJson(), expected);
}

// Worked limits: Volume 250 becomes 100, -5 becomes 0 and 42.9 is cut toward zero to 42;
// VideoQuality 10 rises to 20, FrameInterval 5000 falls to 1000 and -5000000000 rises to 40.
// Booleans and device names of another type ("true", 1, 7) keep their defaults without stopping
// the reading.
INSTANTIATE_TEST_SUITE_P(
    Files, MediaSettingsReadTest,
    ::testing::Values(
        ReadCase{"EmptyObject", "{}", {{"VideoQuality", 85}, {"FrameInterval", 67}}},
        ReadCase{"VolumeAbove", R"({"Volume":250})", {{"Volume", 100}, {"VideoQuality", 85}, {"FrameInterval", 67}}},
        ReadCase{"VolumeBelow", R"({"Volume":-5})", {{"Volume", 0}, {"VideoQuality", 85}, {"FrameInterval", 67}}},
        ReadCase{"VolumeCut", R"({"Volume":42.9})", {{"Volume", 42}, {"VideoQuality", 85}, {"FrameInterval", 67}}},
        // Far beyond 32 bits: held as numbers, never cast out of range.
        ReadCase{"VolumeHuge", R"({"Volume":1e20})", {{"Volume", 100}, {"VideoQuality", 85}, {"FrameInterval", 67}}},
        ReadCase{"VolumeHugeInteger", R"({"Volume":5000000000,"FrameInterval":-5000000000})",
                 {{"Volume", 100}, {"VideoQuality", 85}, {"FrameInterval", 40}}},
        ReadCase{"VolumeHugeNegative", R"({"Volume":-1e300})", {{"Volume", 0}, {"VideoQuality", 85}, {"FrameInterval", 67}}},
        ReadCase{"QualityAndInterval", R"({"VideoQuality":10,"FrameInterval":5000})",
                 {{"VideoQuality", 20}, {"FrameInterval", 1000}}},
        ReadCase{"TypesChecked",
                 R"({"Microphone":"true","Desktop":true,"Playback":1,"Echo":false,"CameraDevice":7,"MicrophoneDevice":"USB"})",
                 {{"Desktop", true}, {"Echo", false}, {"MicrophoneDevice", "USB"}, {"VideoQuality", 85},
                  {"FrameInterval", 67}}},
        // A number that is not a number stops the reading there.
        ReadCase{"VolumeText", R"({"Volume":"50","VideoQuality":30})", json::object()},
        ReadCase{"QualityText", R"({"Volume":7,"VideoQuality":"x","FrameInterval":50})", {{"Volume", 7}}},
        ReadCase{"Array", R"([{"Volume":5}])", json::object()},
        ReadCase{"NotJson", R"({"Volume":)", json::object()}),
    [](auto const& info) { return std::string(info.param.name); });

// The saved file is the file as read, merged with the change: the unknown member and CameraDevice
// stay, Microphone is replaced, Volume 250 is written held at 100 and VideoQuality is added at 85.
TEST_F(MediaSettingsTest, SavingMergesIntoTheWholeFile) {
  std::filesystem::create_directories(path.parent_path());
  write(R"({"CameraDevice":"Kamera 2","Future":{"a":1},"Volume":250,"Microphone":"yes"})");
  saveMediaSettings(path, {{"Microphone", true}});
  json const saved = json::parse(readAll(path));
  EXPECT_EQ(saved["Microphone"], true);
  EXPECT_EQ(saved["CameraDevice"], "Kamera 2");
  EXPECT_EQ(saved["Future"], (json{{"a", 1}}));
  EXPECT_EQ(saved["Volume"], 100);
  EXPECT_EQ(saved["VideoQuality"], 85);
  // Position 1 means the first member directly follows the opening brace: lines end in CRLF,
  // members are indented by two spaces, and CameraDevice comes first as the alphabetically lowest
  // key.
  EXPECT_EQ(readAll(path).find("\r\n  \"CameraDevice\": \"Kamera 2\",\r\n"), 1u);
}

// No folder and no file: the result is the defaults plus both given members, an unknown one
// included, and still without VideoQuality or FrameInterval.
TEST_F(MediaSettingsTest, SavingWithoutAFileWritesTheDefaultsAndTheChange) {
  saveMediaSettings(path, {{"Playback", true}, {"Extra", "x"}});
  json expected = kDefaults;
  expected["Playback"] = true;
  expected["Extra"] = "x";
  EXPECT_EQ(json::parse(readAll(path)), expected);
}

// A directory where the save's ".tmp" file would go makes the save fail; errorOf yields the thrown
// message, and the original file keeps its exact bytes.
TEST_F(MediaSettingsTest, AFailedSaveKeepsTheFileAndSaysSo) {
  std::filesystem::create_directories(path.parent_path());
  write(R"({"Microphone":false})");
  std::filesystem::create_directories(path.string() + ".tmp");
  EXPECT_EQ(errorOf([&] { saveMediaSettings(path, {{"Microphone", true}}); }),
            "Kamera ve mikrofon ayarları kaydedilemedi.");
  EXPECT_EQ(readAll(path), R"({"Microphone":false})");
}

}  // namespace
