// ostrel-tester: the Ostrel Tester window.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "tester/ui/main_window.h"
#include "tester/ui/window_accessibility.h"

namespace {

// Answered before QApplication exists, so that it works without a display (the man page is
// made from it at build time).
constexpr const char* kHelp =
    "Usage: ostrel-tester [QT-OPTION]...\n"
    "\n"
    "The Ostrel Tester window: talks to one blender controller over a serial port or TCP, in\n"
    "the Ostrel protocol or Modbus (RTU/TCP). Pick a software type, a command and its fields,\n"
    "send once or on a timer, and read the exchange in the command log. ostrel-cli drives the\n"
    "same library from scripts.\n"
    "\n"
    "  -h, --help   print this text\n"
    "\n"
    "The command log's Export Log... appends the log to \"Ostrel Tester.log\" in the documents\n"
    "folder. Qt's own options (-platform, -display, ...) are accepted as well.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Wayland matches the window to its desktop entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.ostrelvexor.OstrelTester"));
    ostrel::ui::installWindowAccessibility();
    ostrel::ui::MainWindow window;
    window.show();
    window.placeLogWindow();
    return app.exec();
}
