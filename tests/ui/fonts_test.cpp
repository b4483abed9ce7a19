// The fonts the program's UI reads: the icon font comes from its TrueType
// file, never from the web formats (WOFF, WOFF2) installed beside it, which
// take ten times as long to open in the middle of the first paint.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>

#include <string>
#include <vector>

#include "ui/detail/fonts.h"
#include "ui_test_support.h"

namespace {

std::vector<std::string> filesOfFamily(char const* family) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  std::vector<std::string> files;
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
      files.emplace_back(reinterpret_cast<char const*>(file));
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return files;
}

TEST(Fonts, TheIconFontIsReadFromItsTrueTypeFileNotAWebFormat) {
  auto const files = filesOfFamily("Material Icons");
  ASSERT_FALSE(files.empty()) << "the icon font is not installed";
  for (auto const& file : files) {
    EXPECT_FALSE(file.ends_with(".woff") || file.ends_with(".woff2")) << file;
  }
  QFont font(ui::detail::iconFamily());
  font.setPixelSize(16);
  EXPECT_EQ(QFontInfo(font).family(), ui::detail::iconFamily()) << "Qt still finds the icon font";
}

}  // namespace
