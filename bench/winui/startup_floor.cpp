// The floor of the desktop program's start: the least a Qt 6 Widgets
// program does to put a window with some text on the screen. It shows one
// top-level window of the main window's size and paints it; the start-up
// benchmark times it from exec to its first frame exactly as it times Halvio.
// Nothing else is linked in, so the floor is Qt's own cost on this machine.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

constexpr char const* kUsage =
    "usage: startup_floor\nShows one painted Qt 6 window of the main window's size until it is ended, as the "
    "floor of startup_bench.";

}  // namespace

int main(int argc, char** argv) {
  // Checked by hand: the test support library would link curl and PulseAudio
  // in and make the floor pay for loading them.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s\n", kUsage);
      return 0;
    }
  }
  if (argc > 1) {
    std::fprintf(stderr, "startup_floor: unknown option %s\n%s\n", argv[1], kUsage);
    return 2;
  }
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("startup_floor");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("Halvio"));
  layout->addWidget(new QLabel("The floor of the start-up benchmark."));
  window.resize(1584, 992);
  window.show();
  return application.exec();
}
