// Kelvane, the demonstration application of the scanner API.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "app/autoscan.h"
#include "app/frame.h"

int main(int argc, char** argv) {
  vexa::app::DriverOptions options;
  std::string error;
  if (!vexa::app::ParseDriverOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kelvane: %s\n", error.c_str());
    return 2;
  }
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "kelvane: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); "
                 "run it with QT_QPA_PLATFORM=offscreen or under xvfb-run\n");
    return 1;
  }
  if (!options.dump.empty()) mkdir(options.dump.c_str(), 0755);
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);  // the frame's shutdown quits
  std::unique_ptr<vexa::app::Frame> frame = vexa::app::StartKelvane();
  if (!frame) return 0;
  vexa::app::StartDriver(frame.get(), options);
  const int code = application.exec();
  // The widgets stay until the loop is done; the image windows' slots are
  // closed with the panes.
  frame.reset();
  vexa::app::RemovePlatformHooks();
  return code;
}
