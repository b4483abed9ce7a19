// The full run's checks over measured values, at the edges of each rule,
// and the temporary folder's making and removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "self_test/self_test.h"
#include "support/temp_folder.h"
#include "ui/ui_test_support.h"

namespace {

namespace fs = std::filesystem;

// One expectation for sidebarMatches: whether this column width is the right one for this root
// width.
struct SidebarCase {
  double column;
  double root;
  bool holds;
};

// The cases set the rule at both sides of 1100. At 1100 or more the column is 284; below it, even
// at 1099.5, it is 76. Off by half a pixel (283.5, 76.5) fails. A NaN width never matches.
TEST(SelfTestChecks, SidebarWidthFollowsTheRootWithoutTolerance) {
  for (SidebarCase const c : {SidebarCase{284, 1100, true}, SidebarCase{76, 1100, false},
                              SidebarCase{76, 1099, true}, SidebarCase{284, 1099, false},
                              SidebarCase{76, 1099.5, true}, SidebarCase{284, 1584, true},
                              SidebarCase{283.5, 1584, false}, SidebarCase{76.5, 800, false},
                              SidebarCase{76, 800, true}, SidebarCase{std::nan(""), 800, false}})
    EXPECT_EQ(nativeui::sidebarMatches(c.column, c.root), c.holds) << c.column << " at " << c.root;
  // The compact shell starts just below 1100: 1099.99 is compact and 1100 is not.
  EXPECT_TRUE(nativeui::compactShell(1099.99));
  EXPECT_FALSE(nativeui::compactShell(1100));
}

struct CardsCase {
  double width;
  int32_t row;
  bool holds;
};

// Below 760, including 759.9, the remote card must be in row 1. From 760 on it must be in row 0.
// At 1200, row 2 also holds, while at 500 it does not.
TEST(SelfTestChecks, RemoteCardIsInRowOneExactlyBelow760) {
  for (CardsCase const c : {CardsCase{759, 1, true}, CardsCase{759, 0, false}, CardsCase{759.9, 1, true},
                            CardsCase{760, 1, false}, CardsCase{760, 0, true}, CardsCase{1200, 0, true},
                            CardsCase{1200, 2, true}, CardsCase{500, 2, false}})
    EXPECT_EQ(nativeui::cardsMatch(c.width, c.row), c.holds) << c.width << " row " << c.row;
}

TEST(SelfTestChecks, ScrollReachesTheEndWithinTwoDip) {
  // Only a positive scrollable extent counts as lower content; zero and negative do not.
  EXPECT_TRUE(nativeui::scrollHasLowerContent(0.5));
  EXPECT_FALSE(nativeui::scrollHasLowerContent(0));
  EXPECT_FALSE(nativeui::scrollHasLowerContent(-1));
  // The end counts as reached when the offset is within 2 of the scrollable extent on either side.
  // With 300, that is 298 to 302 inclusive; 297.99 and 302.01 fail.
  struct {
    double offset, scrollable;
    bool holds;
  } const cases[] = {{298.0, 300.0, true}, {297.99, 300.0, false}, {300.0, 300.0, true},
                     {302.0, 300.0, true}, {302.01, 300.0, false}, {0, 300, false}};
  for (auto const& c : cases)
    EXPECT_EQ(nativeui::scrollReachedEnd(c.offset, c.scrollable), c.holds) << c.offset << " of " << c.scrollable;
}

TEST(SelfTestChecks, ConnectionCentreNeedsAtLeast500By300) {
  // Both sides have a floor: 500 wide and 300 high pass, and half a DIP short on either side
  // fails.
  EXPECT_TRUE(nativeui::connectionCentreBuilt(500, 300));
  EXPECT_FALSE(nativeui::connectionCentreBuilt(499.5, 300));
  EXPECT_FALSE(nativeui::connectionCentreBuilt(500, 299.5));
}

TEST(SelfTestChecks, SizesInDipBecomePhysicalPixelsCutTowardsZero) {
  // Each side is scaled, then cut towards zero. For example, 1584×1.1 = 1742.4 gives 1742, and
  // 992×1.1 = 1091.2 gives 1091.
  struct {
    double w, h, scale;
    ui::SizeInt32 expected;
  } const cases[] = {{1584, 992, 1.1, {1742, 1091}}, {900, 940, 1.1, {990, 1034}}, {1260, 940, 1.1, {1386, 1034}},
                     {900, 700, 1.0, {900, 700}},    {1584, 992, 1.5, {2376, 1488}}, {1024, 768, 1.25, {1280, 960}}};
  for (auto const& c : cases) {
    EXPECT_EQ(nativeui::physicalSize(c.w, c.h, c.scale), c.expected) << c.w << "x" << c.h << " at " << c.scale;
  }
}

class RunFolder : public ::testing::Test {
 protected:
  // Members start in order, so both folders exist before TMPDIR is pointed at `temporary`. The run
  // folders made in the tests therefore land inside it.
  fs::path const temporary = hv::test::makeTempFolder("halvio-self-test-run");
  fs::path const outside = hv::test::makeTempFolder("halvio-self-test-outside");
  uitest::ScopedEnv env{"TMPDIR", temporary.c_str()};
  // Removing both trees here lets each test leave links and files behind.
  ~RunFolder() override {
    fs::remove_all(temporary);
    fs::remove_all(outside);
  }
};

TEST_F(RunFolder, IsMadePrivateAndNeverTakenOverWhenItExists) {
  fs::path const run = nativeui::createRunFolder();
  struct stat info {};
  // lstat does not follow a link, so the checks see the run folder itself.
  ASSERT_EQ(::lstat(run.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Stands in a plain directory and a link to `outside` at two run-folder names. makeRunFolder
  // must refuse both rather than reuse them.
  fs::path const taken = temporary / "Halvio-CppUiTest-1-2";
  fs::create_directory(taken);
  fs::path const link = temporary / "Halvio-CppUiTest-1-3";
  fs::create_directory_symlink(outside, link);
  for (fs::path const& path : {taken, link}) {
    try {
      nativeui::makeRunFolder(path);
      ADD_FAILURE() << path << " was taken over";
    } catch (std::runtime_error const& error) {
      EXPECT_STREQ(error.what(), "Test klasörü ayrılamadı.");
    }
  }
  // A missing parent folder gives a system error, not the "taken" message.
  EXPECT_THROW(nativeui::makeRunFolder(temporary / "missing" / "Halvio-CppUiTest-1-4"), std::system_error);
}

TEST_F(RunFolder, RemovalNeverFollowsALink) {
  std::ofstream(outside / "keep.txt") << "keep";
  fs::path const run = nativeui::createRunFolder();
  // A link inside the run folder to `outside` must be removed as a link. Following it would delete
  // keep.txt.
  fs::create_directory_symlink(outside, run / "link");
  std::ofstream(run / "file.txt") << "x";
  EXPECT_TRUE(nativeui::removeRunFolder(run));
  // symlink_status lets this catch a link left behind, as well as a directory.
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A run folder that is itself a link: the link goes, not what it names.
  fs::path const linked = temporary / "Halvio-CppUiTest-1-5";
  fs::create_directory_symlink(outside, linked);
  // Only what survives is checked here, not the return value.
  nativeui::removeRunFolder(linked);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
