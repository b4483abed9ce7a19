// The demo page on a real X server: this test starts its own Xvfb on a free
// display, runs the demo program there to write a PNG and the bounds of its
// named elements, and checks the picture against the layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QSet>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t spawn(std::vector<std::string> const& args, std::vector<std::string> const& env) {
  std::vector<char*> argv, envp;
  for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto const& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits for the process to end, up to the timeout; its exit status or -1.
int waitFor(pid_t pid, int timeoutMs) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  close(fd);
  if (ready != 1) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (waitFor(pid, 5000) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe2(fds, 0) != 0) return;
    // Xvfb picks a free display itself and writes its number to the pipe.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1200x24", "-nolisten",
                  "tcp", "-noreset"},
                 env);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&p, 1, 15000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() { stop(pid_); }
  std::string const& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

QColor at(QImage const& img, double x, double y) { return img.pixelColor(static_cast<int>(x), static_cast<int>(y)); }

bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels inside a rectangle that stand out from the background colour.
int inked(QImage const& img, nlohmann::json const& r, QColor background) {
  int n = 0;
  for (int y = r["Y"].get<int>(); y < r["Y"].get<int>() + r["Height"].get<int>(); ++y)
    for (int x = r["X"].get<int>(); x < r["X"].get<int>() + r["Width"].get<int>(); ++x)
      if (!near(img.pixelColor(x, y), background, 40)) ++n;
  return n;
}

TEST(Screenshot, DemoPageUnderXvfbShowsTextIconsAndMatchesTheLayout) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  fs::path dir = fs::temp_directory_path() / ("halvio-shot-" + std::to_string(getpid()));
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  fs::path png = dir / "demo.png", bounds = dir / "bounds.json";
  char const* bin = std::getenv("HALVIO_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  std::vector<std::string> env = {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                  "HALVIO_HIGH_CONTRAST=0", "HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
  pid_t demo = spawn({std::string(bin) + "/halvio-ui-demo", "--screenshot", png.string(), "--bounds", bounds.string()}, env);
  ASSERT_GT(demo, 0);
  int rc = waitFor(demo, 60000);
  if (rc < 0) stop(demo);
  ASSERT_EQ(rc, 0);

  QImage img(QString::fromStdString(png.string()));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(1584, 992));
  nlohmann::json b;
  std::ifstream(bounds) >> b;

  // Not blank: many colours, and a dark page as the palette wants.
  QSet<QRgb> colours;
  double luminance = 0;
  for (int y = 0; y < img.height(); y += 4)
    for (int xx = 0; xx < img.width(); xx += 4) {
      QColor c = img.pixelColor(xx, y);
      colours.insert(c.rgb());
      luminance += 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
    }
  EXPECT_GT(colours.size(), 100);
  EXPECT_LT(luminance / ((img.width() / 4) * (img.height() / 4)), 60);

  // The sidebar fills column 0 and the page column 1.
  auto const& sidebar = b["Sidebar"];
  EXPECT_EQ(sidebar["X"], 0);
  EXPECT_EQ(sidebar["Width"], 284);
  EXPECT_EQ(sidebar["Height"], 992);
  EXPECT_TRUE(near(at(img, 10, 500), QColor(0x0F, 0x15, 0x21)));
  EXPECT_TRUE(near(at(img, 300, 980), QColor(0x0B, 0x10, 0x1A)));
  auto const& page = b["Page"];
  EXPECT_EQ(page["Heading"]["X"], 284 + 32);

  // Each swatch's colour is where layout put it, and not just outside it.
  struct Swatch {
    char const* name;
    QColor colour;
  };
  for (Swatch s : {Swatch{"SwatchPurple", QColor(0x76, 0x52, 0xFF)}, Swatch{"SwatchGreen", QColor(0x42, 0xD0, 0x92)},
                   Swatch{"SwatchRed", QColor(0x8D, 0x30, 0x45)},
                   // #80EEF2FC over #0B101A
                   Swatch{"SwatchTranslucent", QColor(0x7D, 0x81, 0x8B)}}) {
    auto const& r = page[s.name];
    ASSERT_EQ(r["Width"], 120) << s.name;
    double cx = r["X"].get<double>() + 60, cy = r["Y"].get<double>() + 24;
    EXPECT_TRUE(near(at(img, cx, cy), s.colour)) << s.name << " " << at(img, cx, cy).name().toStdString();
    EXPECT_TRUE(near(at(img, r["X"].get<double>() + 4, r["Y"].get<double>() + 24), s.colour)) << s.name;
    EXPECT_FALSE(near(at(img, r["X"].get<double>() - 3, cy), s.colour, 20)) << s.name;
    EXPECT_FALSE(near(at(img, r["X"].get<double>() + 60, r["Y"].get<double>() + 51), s.colour, 20)) << s.name;
  }
  // The Share button's purple fill is inside its bounds.
  auto const& share = page["Share"];
  EXPECT_TRUE(near(at(img, share["X"].get<double>() + 6, share["Y"].get<double>() + 6), QColor(0x76, 0x52, 0xFF), 12));

  // Turkish text and icons are drawn: ink inside their bounds, not outside.
  QColor card(0x11, 0x1A, 0x28), background(0x0B, 0x10, 0x1A);
  int text = inked(img, page["TurkishText"], background);
  EXPECT_GT(text, 800);
  auto const& icons = page["Icons"];
  int iconInk = inked(img, icons, card);
  EXPECT_GT(iconInk, 16 * 60);  // sixteen glyphs of real ink
  // A missing glyph would be an empty box; these glyphs are solid where
  // their middle is: the bell's body (15th icon) and the person's head (16th).
  auto cell = [&](int index, double dx, double dy) {
    return at(img, icons["X"].get<double>() + index * (28 + 18) + dx, icons["Y"].get<double>() + dy);
  };
  EXPECT_FALSE(near(cell(14, 14, 13), card, 60)) << cell(14, 14, 13).name().toStdString();
  EXPECT_FALSE(near(cell(15, 14, 8), card, 60)) << cell(15, 14, 8).name().toStdString();
  int emoji = inked(img, page["Emoji"], card);
  EXPECT_GT(emoji, 500);
  // Colour emoji: some pixels of the emoji line are saturated, not grey.
  auto const& e = page["Emoji"];
  bool coloured = false;
  for (int yy = e["Y"].get<int>(); yy < e["Y"].get<int>() + e["Height"].get<int>() && !coloured; ++yy)
    for (int xx = e["X"].get<int>(); xx < e["X"].get<int>() + 40 && !coloured; ++xx)
      coloured = img.pixelColor(xx, yy).saturation() > 120 && img.pixelColor(xx, yy).value() > 120;
  EXPECT_TRUE(coloured);

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
