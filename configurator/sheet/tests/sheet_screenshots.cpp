// Writes the screenshots of the sheet's pages (for a one-port and a four-port server) and of every
// detail and access dialog into the folder given as the only argument. Run it on a real display
// (Xvfb): see screenshots.sh beside it.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "configurator/config/access_table_model.h"
#include "configurator/config/setting_values.h"
#include "configurator/config/tests/sheet_fixtures.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/sheet/detail_dialogs.h"
#include "configurator/sheet/sheet_window.h"

namespace {

using namespace vexor;
using namespace vexor::sheet;

QString folder;
int failures = 0;

void save(QWidget& w, const char* name) {
    w.show();
    w.adjustSize();
    QTest::qWait(150);
    const QString path = folder + "/sheet-" + name + ".png";
    // Xvfb has no window manager to draw a title bar: the window's title goes in a strip on top.
    const QPixmap client = w.grab();
    const int strip = w.fontMetrics().height() + 10;
    QPixmap shot(client.width(), client.height() + strip);
    shot.fill(w.palette().color(QPalette::Dark));
    QPainter painter(&shot);
    painter.setPen(w.palette().color(QPalette::BrightText));
    painter.drawText(QRect(8, 0, client.width() - 16, strip), Qt::AlignVCenter | Qt::AlignLeft,
                     w.windowTitle());
    painter.drawPixmap(0, strip, client);
    painter.end();
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    }
    w.hide();
}

void sheetShots(ServerRecord& record, std::uint32_t mask, bool importMode, const char* prefix) {
    const char* pages[] = {"network", "opmode", "serial", "access", "password"};
    for (int i = 0; i < 5; ++i) {
        // A new sheet for each page, so that the import icon is caught in its shown half.
        ConfigurationSheetDialog sheet(record, mask, 1, importMode);
        sheet.tabs()->setCurrentIndex(i);
        save(sheet, (std::string(prefix) + "-" + pages[i]).c_str());
    }
}

void detailShot(ServerRecord& record, int port, std::uint8_t mode, const char* name) {
    auto form = vexor::config::openDetails(record, port, mode);
    if (!form) {
        std::fprintf(stderr, "no dialog for %s\n", name);
        ++failures;
        return;
    }
    DetailDialog dialog(record, port, *form);
    save(dialog, name);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    // One port, as Modify opens it: no group checked.
    auto one = config::test::defaultServer(0x301, config::test::kFirmware2_3);
    one->mac = {0x00, 0x90, 0xE8, 0x12, 0x34, 0x56};
    one->serial = 1201;
    sheetShots(*one, 0, false, "1port");

    // Four ports, as Import opens it: every group checked, some access entries.
    auto four = config::test::defaultServer(0x334, config::test::kFirmware2_3);
    four->mac = {0x00, 0x90, 0xE8, 0x65, 0x43, 0x21};
    four->serial = 4711;
    vexor::config::writeNumber(*four, kCodeOpMode, 1, kModeTcpClient);
    vexor::config::writeNumber(*four, kCodeOpMode, 2, kModeUdp);
    vexor::config::writeNumber(*four, kCodeOpMode, 3, kModeHostBased);
    vexor::config::writeNumber(*four, kCodeBaudRate, 1, 13);
    vexor::config::AccessList access;
    access.load(vexor::config::readBlock(*four, kCodeAccessTable, kAccessTableSize), 4, 0);
    access.addEntry(0x0A000000, 0xFF000000);  // at the root: every port
    access.addEntry(0xC0A87F0A, kNoAddress);
    vexor::config::writeBlock(*four, kCodeAccessTable, access.tableBlock());
    sheetShots(*four, 0x01FF, true, "4port");

    detailShot(*four, 0, kModePairMaster, "detail-pair");
    detailShot(*four, 2, kModeHostBased, "detail-host-based");
    auto b1 = config::test::defaultServer(0x311, config::test::kFirmware2_2);
    detailShot(*b1, 0, kModeHostBased, "detail-host-based-no-delimiters");
    vexor::config::writeNumber(*four, kCodeServerDelimiter1, 0, 0x000D);
    detailShot(*four, 0, kModeTcpServer, "detail-tcp-server");
    detailShot(*four, 1, kModeTcpClient, "detail-tcp-client");
    detailShot(*four, 0, kModeEthernetModem, "detail-ethernet-modem");
    detailShot(*four, 2, kModeUdp, "detail-udp");

    vexor::config::AccessGrantForm grant;
    grant.load(0x0A000000, 0xFF000000);
    AccessGrantDialog grantDialog(grant);
    save(grantDialog, "access-grant-ip");
    vexor::config::AddPortForm ports;
    ports.load(0x0A000000, 0xFF000000, 4);
    AddPortDialog portDialog(ports);
    save(portDialog, "add-port");
    return failures == 0 ? 0 : 1;
}
