// Pointer positions and held keys, against a desktop that records what it is sent.
#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "session/input_injection.h"
#include "support/synthetic_desktop.h"

namespace {

using nlohmann::json;
using hv::platform::Rect;

class Input : public testing::Test {
 protected:
  void SetUp() override {
    // Two monitors: the primary at the origin and one to its left, so the
    // virtual screen starts at a negative x.
    desktop->setMonitors({{"RIGHT", {0, 0, 1920, 1080}, true}, {"LEFT", {-1280, 0, 0, 1024}, false}},
                         {-1280, 0, 1920, 1080});
    hv::platform::useDesktop(desktop);
    hv::releaseInput();
    desktop->takeInput();
  }
  void TearDown() override { hv::platform::useDesktop(nullptr); }

  json sentOne(const json& message, const std::string& monitor) {
    hv::injectInput(message, monitor);
    auto sent = desktop->takeInput();
    return sent.size() == 1 ? sent[0] : json(sent);
  }

  std::shared_ptr<hv::test::SyntheticDesktop> desktop = std::make_shared<hv::test::SyntheticDesktop>(1, 1);
};

struct PositionCase {
  const char* name;
  std::string monitor;
  int x, y;
  int dx, dy;
};

class Position : public Input, public testing::WithParamInterface<PositionCase> {};

TEST_P(Position, MapsOntoTheVirtualScreen) {
  const auto& c = GetParam();
  const json sent = sentOne({{"Text", "move"}, {"X", c.x}, {"Y", c.y}}, c.monitor);
  EXPECT_EQ(sent["Dx"], c.dx);
  EXPECT_EQ(sent["Dy"], c.dy);
  EXPECT_EQ(sent["Flags"], 0xC001);
}

// Virtual screen 3200 x 1080 from x = -1280: dx = (px + 1280) * 65535 / 3199.
INSTANTIATE_TEST_SUITE_P(
    Cases, Position,
    testing::Values(PositionCase{"LeftMonitorOriginIsVirtualOrigin", "LEFT", 0, 0, 0, 0},
                    PositionCase{"RightMostPixelIsFullScale", "RIGHT", 65535, 65535, 65535, 65535},
                    PositionCase{"NegativeIsClampedToZero", "RIGHT", -5, 0, 26222, 0},
                    PositionCase{"BeyondRangeIsClamped", "LEFT", 70000, 0, 26201, 0},
                    PositionCase{"WholeVirtualScreen", "", 32768, 32768, 32757, 32737}),
    [](const auto& info) { return info.param.name; });

TEST_F(Input, OnePixelVirtualScreenGivesZero) {
  desktop->setMonitors({{"ONE", {0, 0, 1, 1}, true}}, {0, 0, 1, 1});
  const json sent = sentOne({{"Text", "move"}, {"X", 40000}, {"Y", 40000}}, "");
  EXPECT_EQ(sent["Dx"], 0);
  EXPECT_EQ(sent["Dy"], 0);
}

TEST_F(Input, ButtonsAndWheel) {
  EXPECT_EQ(sentOne({{"Text", "button"}, {"Number", 2}, {"Flag", true}}, "RIGHT")["Flags"], 0xC001 | 0x8);
  EXPECT_EQ(sentOne({{"Text", "button"}, {"Number", 3}, {"Flag", false}}, "RIGHT")["Flags"], 0xC001 | 0x40);
  const json wheel = sentOne({{"Text", "wheel"}, {"Number", std::uint32_t(-120)}}, "RIGHT");
  EXPECT_EQ(wheel["Flags"], 0xC001 | 0x800);
  EXPECT_EQ(wheel["Data"], -120);
  // Out-of-range numbers send nothing at all, not even the move.
  for (const json& ignored : {json{{"Text", "button"}, {"Number", 4}, {"Flag", true}},
                              json{{"Text", "key"}, {"Number", 0}, {"Flag", true}},
                              json{{"Text", "key"}, {"Number", 255}, {"Flag", true}},
                              json{{"Text", "scroll"}}}) {
    hv::injectInput(ignored, "RIGHT");
    EXPECT_TRUE(desktop->takeInput().empty()) << ignored;
  }
}

// "Number" and the position are read whole: 2^32 + 65 is no key 65 and
// 2^32 + 3 no middle button; a position beyond the range takes its edge.
TEST_F(Input, NumbersBeyondThirtyTwoBitsDoNotWrap) {
  hv::injectInput({{"Text", "key"}, {"Number", 4294967296LL + 65}, {"Flag", true}}, "");
  hv::injectInput({{"Text", "button"}, {"Number", 4294967296LL + 3}, {"Flag", true}}, "");
  hv::injectInput({{"Text", "wheel"}, {"Number", -4294967296LL - 120}}, "");
  EXPECT_TRUE(desktop->takeInput().empty());
  // The wheel's signed delta still travels either way.
  EXPECT_EQ(sentOne({{"Text", "wheel"}, {"Number", -120}}, "")["Data"], -120);
  EXPECT_EQ(sentOne({{"Text", "wheel"}, {"Number", 4294967176LL}}, "")["Data"], -120);
  EXPECT_EQ(sentOne({{"Text", "key"}, {"Number", 65.9}, {"Flag", false}}, "")["Key"], 65);
  desktop->setMonitors({{"ONE", {0, 0, 100, 100}, true}}, {0, 0, 100, 100});
  const json far = sentOne({{"Text", "move"}, {"X", 4294967296LL}, {"Y", -4294967296LL}}, "");
  EXPECT_EQ(far["Dx"], 65535);
  EXPECT_EQ(far["Dy"], 0);
}

TEST_F(Input, MissingMonitorFailsBeforeAnythingIsSent) {
  EXPECT_THROW(hv::injectInput({{"Text", "button"}, {"Number", 1}, {"Flag", true}}, "right"), std::runtime_error);
  EXPECT_TRUE(desktop->takeInput().empty());
  hv::injectInput({{"Text", "release"}}, "");
  EXPECT_TRUE(desktop->takeInput().empty());  // the failed press was not recorded as held
}

TEST_F(Input, ReleaseLetsGoOfWhatIsHeldWithoutMoving) {
  hv::injectInput({{"Text", "key"}, {"Number", 0x10}, {"Flag", true}}, "");  // Shift
  hv::injectInput({{"Text", "key"}, {"Number", 0x41}, {"Flag", true}}, "");
  hv::injectInput({{"Text", "key"}, {"Number", 0x41}, {"Flag", true}}, "");
  hv::injectInput({{"Text", "key"}, {"Number", 0x41}, {"Flag", false}}, "");  // pressed twice, released once
  hv::injectInput({{"Text", "button"}, {"Number", 1}, {"Flag", true}, {"X", 10}, {"Y", 10}}, "RIGHT");
  desktop->takeInput();
  hv::injectInput({{"Text", "release"}}, "");
  const auto sent = desktop->takeInput();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], json::parse(R"({"Extended":false,"Key":16,"Type":"key","Up":true})"));
  EXPECT_EQ(sent[1], json::parse(R"({"Data":0,"Dx":0,"Dy":0,"Flags":4,"Type":"mouse"})"));
  hv::releaseInput();
  EXPECT_TRUE(desktop->takeInput().empty());
}

TEST_F(Input, ExtendedKeys) {
  for (int key = 1; key < 255; ++key) {
    const bool expected = (key >= 0x21 && key <= 0x28) || key == 0x2D || key == 0x2E || key == 0x5B || key == 0x5C ||
                          key == 0xA3 || key == 0xA5;
    EXPECT_EQ(hv::isExtendedKey(std::uint32_t(key)), expected) << key;
  }
  EXPECT_EQ(sentOne({{"Text", "key"}, {"Number", 0xA3}, {"Flag", true}}, "")["Extended"], true);
  EXPECT_EQ(sentOne({{"Text", "key"}, {"Number", 0xA2}, {"Flag", false}}, "")["Extended"], false);
}

}  // namespace
