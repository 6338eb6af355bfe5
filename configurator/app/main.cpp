// vxcfgui: the Vexor Configurator window.
#include <sys/prctl.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "configurator/app/main_window.h"
#include "configurator/app/messages.h"
#include "configurator/app/single_instance.h"
#include "configurator/config/families.h"
#include "configurator/hosttables/host_tables.h"

namespace {

// Answered before QApplication exists, so that it works without a display (the man page is
// made from it at build time).
constexpr const char* kHelp =
    "Usage: vxcfgui [QT-OPTION]...\n"
    "\n"
    "The Vexor Configurator window: finds serial-to-Ethernet device servers by UDP broadcast\n"
    "or by address, unlocks them, reads, edits and writes their configuration, exports and\n"
    "imports configuration files, and uploads firmware to many servers at once. vxcfg does the\n"
    "same from scripts.\n"
    "\n"
    "  -h, --help   print this text\n"
    "\n"
    "One window runs per user and display: a second start raises it. Servers outside this\n"
    "computer's subnets are reached through temporary ARP entries and host routes, which need\n"
    "the CAP_NET_ADMIN capability (the vexor-hostentry helper carries it). Qt's own options\n"
    "(-platform, -display, ...) are accepted as well.\n";

}  // namespace

int main(int argc, char** argv) {
    // Passwords pass through this process: no core dump, and no other process of this user may
    // read its memory.
    prctl(PR_SET_DUMPABLE, 0);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vxcfgui"));
    // Wayland matches the window to its desktop entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.ostrelvexor.VexorConfigurator"));

    vexor::app::SingleInstance instance;
    if (instance.handedOver()) return 0;

    // Temporary host entries left by a killed run go now; a signal takes ours away.
    vexor::installHostEntryCleanup();
    vexor::removeLeftoverHostEntries();

    auto protocol = std::make_shared<vexor::ProtocolContext>();
    if (protocol->localAddresses.loadFromInterfaces() == 0) {
        vexor::app::showMessage(nullptr, vexor::kMsgNoInterfaces);
        return 1;
    }
    protocol->familyLookup = vexor::config::findFamily;

    vexor::app::MainWindow window(protocol);
    instance.listen();
    QObject::connect(&instance, &vexor::app::SingleInstance::raiseRequested, &window,
                     &vexor::app::MainWindow::bringToFront);
    window.show();
    const int status = app.exec();
    vexor::removeAllHostEntries();
    return status;
}
