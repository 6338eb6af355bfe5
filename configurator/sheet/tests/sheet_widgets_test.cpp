// The sheet and its dialogs as the user drives them: what the widgets show, what OK writes into
// the working copy and its change mask, the checks on leaving a page with their messages and
// focus, and Cancel keeping only what More Settings wrote.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <ostream>

#include "configurator/config/setting_values.h"
#include "configurator/config/tests/sheet_fixtures.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/sheet/detail_dialogs.h"
#include "configurator/sheet/sheet_page_views.h"
#include "configurator/sheet/sheet_window.h"
#include "configurator/sheet/tests/sheet_test_support.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace vexor::sheet {
namespace {

using namespace testing;
using vexor::config::test::defaultServer;

bool sameRecord(const ServerRecord& a, const ServerRecord& b) {
    return std::memcmp(a.configRecord.data(), b.configRecord.data(), a.configRecord.size()) == 0;
}

// Leaving the shown page for `page` is refused: the message is answered, the page stays and
// `entry` has the focus.
void expectPageStays(ConfigurationSheetDialog& sheet, MessageLog& log, int page, QWidget* entry) {
    const int shown = sheet.tabs()->currentIndex();
    log.answerNext(QMessageBox::Ok, &sheet);
    sheet.tabs()->setCurrentIndex(page);
    EXPECT_EQ(sheet.tabs()->currentIndex(), shown);
    QTest::qWait(50);
    EXPECT_EQ(sheet.focusWidget(), entry);
}

// Three servers selected: the template's MAC and serial are not shown; the checked groups are
// written (an empty gateway as "not set"), an unchecked edit is not.
TEST(SheetWidgets, NetworkPageWritesTheCheckedGroups) {
    auto working = defaultServer(0x334, config::test::kFirmware2_3);
    const ServerRecord before = *working;
    ConfigurationSheetDialog sheet(*working, 0, 3, false);
    EXPECT_EQ(sheet.windowTitle(), "Configuration");
    ASSERT_EQ(sheet.tabs()->count(), 5);
    const char* titles[] = {"Network Settings", "OP_Mode", "Serial Settings", "Access Control",
                            "Password"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sheet.tabs()->tabText(i), titles[i]);
    EXPECT_EQ(sheet.network->mac->text(), "(Multiple selected)");
    EXPECT_EQ(sheet.network->serial->text(), "(Multiple selected)");
    EXPECT_EQ(sheet.network->modelName->text(), "VX-D4");
    EXPECT_FALSE(sheet.network->nameEdit->isEnabled());

    sheet.network->nameBox->setChecked(true);
    EXPECT_TRUE(sheet.network->nameEdit->isEnabled());
    sheet.network->nameEdit->setText("Line 4");
    sheet.network->gatewayBox->setChecked(true);
    sheet.network->gatewayEdit->setText("0.0.0.0");
    sheet.network->ipEdit->setText("10.1.1.1");  // box clear: stays as it was
    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.mask(), kGroupName | kGroupGateway);
    EXPECT_EQ(config::readText(*working, kCodeServerName), "Line 4");
    EXPECT_EQ(config::readAddress(*working, kCodeGateway), kNoAddress);
    EXPECT_EQ(config::readAddress(*working, kCodeIpAddress), config::readAddress(before, kCodeIpAddress));
}

// A bad address keeps the Network Settings page (switching pages or OK) with the entry focused;
// mismatched passwords keep the Password page; nothing is written while a page is refused.
TEST(SheetWidgets, LeaveChecksKeepThePage) {
    auto working = defaultServer(0x301, config::test::kFirmware2_3);
    const ServerRecord before = *working;
    ConfigurationSheetDialog sheet(*working, 0, 1, false);
    sheet.show();
    MessageLog log;

    sheet.network->ipBox->setChecked(true);
    sheet.network->ipEdit->setText("192.168.1.255");
    expectPageStays(sheet, log, 1, sheet.network->ipEdit);

    sheet.network->ipEdit->setText("192.168.1.20");
    sheet.network->gatewayBox->setChecked(true);
    sheet.network->gatewayEdit->setText("192.168.1.0");
    log.answerNext(QMessageBox::Ok, &sheet);
    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_TRUE(sheet.isVisible());
    QTest::qWait(50);
    EXPECT_EQ(sheet.focusWidget(), sheet.network->gatewayEdit);

    sheet.network->gatewayEdit->clear();
    sheet.tabs()->setCurrentIndex(4);
    ASSERT_EQ(sheet.tabs()->currentIndex(), 4);
    EXPECT_FALSE(sheet.password->newPassword->isEnabled());
    sheet.password->passwordBox->setChecked(true);
    sheet.password->newPassword->setText("secret");
    sheet.password->confirmPassword->setText("secreT");
    log.answerNext(QMessageBox::Ok, &sheet);
    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_TRUE(sheet.isVisible());
    QTest::qWait(50);
    EXPECT_EQ(sheet.focusWidget(), sheet.password->confirmPassword);
    EXPECT_TRUE(sameRecord(*working, before));

    EXPECT_EQ(log.texts,
              (std::vector<std::string>{"IP address is invalid.", "IP address is invalid.",
                                        "New password and new password confirmation "
                                        "don't match!"}));
    EXPECT_EQ(log.captions, std::vector<std::string>(3, "Configurator"));

    sheet.password->confirmPassword->setText("secret");
    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.mask(), kGroupIp | kGroupGateway | kGroupPassword);
    EXPECT_EQ(config::readText(*working, kCodePassword), "secret");
    EXPECT_EQ(config::readAddress(*working, kCodeIpAddress), 0xC0A80114u);
}

// Typed as a person types them, a 30-character Latin name and the 16-character password
// "Grünxxxxxxxxxxxx" reach the 1139-byte record as Windows-1252 bytes, whole. A character the
// record cannot hold keeps the page with a message naming it and the focus on its entry; a letter
// typed as base and combining accent is stored as the one letter it is.
TEST(SheetWidgets, TypedTextsReachTheRecordWhole) {
    auto working = defaultServer(0x311, config::test::kFirmware2_3);
    const ServerRecord before = *working;
    ConfigurationSheetDialog sheet(*working, 0, 1, false);
    sheet.show();
    MessageLog log;
    sheet.network->nameBox->setChecked(true);
    sheet.network->nameEdit->clear();
    typeText(sheet.network->nameEdit, QStringLiteral("Łódź"));
    expectPageStays(sheet, log, 4, sheet.network->nameEdit);
    EXPECT_TRUE(sameRecord(*working, before));
    EXPECT_EQ(log.texts, std::vector<std::string>{
                             "The character \"Ł\" (U+0141) cannot be stored in the Server Name: "
                             "servers keep Western European (Windows-1252) characters only."});
    EXPECT_EQ(log.captions, std::vector<std::string>{"Configurator"});

    sheet.network->nameEdit->clear();
    const QString name = QStringLiteral("Pumpe ") + QString(23, QLatin1Char('B')) + u'ü';
    typeText(sheet.network->nameEdit, name + u'x');  // the edit takes no 31st character
    EXPECT_EQ(sheet.network->nameEdit->text(), name);
    sheet.tabs()->setCurrentIndex(4);
    ASSERT_EQ(sheet.tabs()->currentIndex(), 4);
    sheet.password->passwordBox->setChecked(true);
    typeText(sheet.password->newPassword, QStringLiteral("Grünxxxxxxxxxxxx"));
    typeText(sheet.password->confirmPassword, QStringLiteral("Grünxxxxxxxxxxxx"));
    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.mask(), kGroupName | kGroupPassword);
    const auto& r = working->configRecord;
    EXPECT_EQ(std::string(r.begin() + 0x005, r.begin() + 0x023),
              "Pumpe " + std::string(23, 'B') + "\xFC");
    EXPECT_EQ(r[0x023], 0);
    EXPECT_EQ(std::string(r.begin() + 0x024, r.begin() + 0x034), "Gr\xFCnxxxxxxxxxxxx");

    auto other = defaultServer(0x311, config::test::kFirmware2_3);
    ConfigurationSheetDialog again(*other, kGroupName, 1, false);
    again.network->nameEdit->clear();
    typeText(again.network->nameEdit, QStringLiteral("Mu\u0308ller"));
    press(&again, QDialogButtonBox::Ok);
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(config::readText(*other, kCodeServerName), "M\xFCller");
}

// The OP_Mode page keeps each port's choice in its own buffer: Cancel drops the choices but keeps
// what the More Settings dialog stored; OK writes the chosen modes port by port.
TEST(SheetWidgets, OpModeChoicesMoreSettingsAndCancel) {
    auto working = defaultServer(0x334, config::test::kFirmware2_3);
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        const ServerRecord before = *working;
        ConfigurationSheetDialog sheet(*working, 0, 1, false);
        sheet.show();
        OpModePageView& page = *sheet.opMode;
        EXPECT_EQ(page.ports->topLevelItemCount(), 4);
        EXPECT_EQ(page.ports->headerItem()->text(1), "OP_Mode");
        EXPECT_FALSE(page.mode->isEnabled());
        page.modeBox->setChecked(true);
        page.ports->setCurrentItem(page.ports->topLevelItem(2));
        EXPECT_EQ(page.portLabel->text(), "Port 3");
        EXPECT_EQ(page.mode->currentText(), "TCP Server");

        // More Settings of port 3 (still TCP Server): a new TCP port.
        whenModal([](QWidget* w) {
            auto* d = qobject_cast<DetailDialog*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->windowTitle(), "TCP Server");
            d->entry(d->form().field(kCodeServerTcpPort))->setText("6003");
            press(d, QDialogButtonBox::Ok);
        });
        page.moreSettings->click();
        EXPECT_EQ(config::readNumber(*working, kCodeServerTcpPort, 2), 6003u);

        choose(page.mode, "TCP Client");
        EXPECT_EQ(page.ports->topLevelItem(2)->text(1), "TCP Client");
        // A double click opens the dialog of the mode the page now holds for the port.
        QString title;
        whenModal([&title](QWidget* w) {
            title = w->windowTitle();
            press(w, QDialogButtonBox::Cancel);
        });
        emit page.ports->itemDoubleClicked(page.ports->topLevelItem(2), 0);
        EXPECT_EQ(title, "TCP Client");
        EXPECT_EQ(page.ports->topLevelItem(1)->text(1), "TCP Server");
        press(&sheet, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);

        ServerRecord expected = before;
        config::writeNumber(expected, kCodeServerTcpPort, 2, 6003);
        if (ok) config::writeNumber(expected, kCodeOpMode, 2, kModeTcpClient);
        EXPECT_TRUE(sameRecord(*working, expected));
        EXPECT_EQ(sheet.mask(), ok ? kGroupOpMode : 0u);
        config::writeNumber(*working, kCodeOpMode, 2, kModeTcpServer);
    }
}

// The serial page: a port's choice updates its row only; OK writes every port's values.
TEST(SheetWidgets, SerialPagePerPortRows) {
    auto working = defaultServer(0x334, config::test::kFirmware2_3);
    ConfigurationSheetDialog sheet(*working, kGroupSerial, 1, false);
    SerialPageView& page = *sheet.serial;
    EXPECT_TRUE(page.choice(config::SheetChoice::Interface)->isEnabled());
    const QString first = page.ports->topLevelItem(0)->text(1);
    EXPECT_TRUE(first.startsWith("9600,N-8-1,None,FIFO Enable,")) << first.toStdString();
    page.ports->setCurrentItem(page.ports->topLevelItem(1));
    choose(page.choice(config::SheetChoice::BaudRate), "115200");
    choose(page.choice(config::SheetChoice::Parity), "Even");
    EXPECT_TRUE(page.ports->topLevelItem(1)->text(1).startsWith("115200,E-8-1,None,FIFO Enable,"));
    EXPECT_EQ(page.ports->topLevelItem(0)->text(1), first);
    page.ports->setCurrentItem(page.ports->topLevelItem(0));
    EXPECT_EQ(page.choice(config::SheetChoice::BaudRate)->currentText(), "9600");
    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(sheet.mask(), kGroupSerial);
    EXPECT_EQ(config::readNumber(*working, kCodeBaudRate, 1), 13u);
    EXPECT_EQ(config::readNumber(*working, kCodeBaudRate, 0), 9u);
}

// The access page through its dialogs: Add IP at the root grants every port, Add Port starts with
// every row selected, Remove All asks first, and OK writes the rebuilt table.
TEST(SheetWidgets, AccessPageThroughItsDialogs) {
    auto working = defaultServer(0x334, config::test::kFirmware2_3);
    ConfigurationSheetDialog sheet(*working, kGroupAccess, 1, false);
    sheet.show();
    AccessPageView& page = *sheet.access;
    EXPECT_EQ(page.tree->topLevelItemCount(), 1);
    EXPECT_EQ(page.tree->topLevelItem(0)->text(0), "192.168.127.254");
    EXPECT_TRUE(page.addIp->isEnabled());
    EXPECT_FALSE(page.removeAll->isEnabled());

    whenModal([](QWidget* w) {
        auto* d = qobject_cast<AccessGrantDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Add Access Grant IP");
        EXPECT_TRUE(d->singleHost()->isChecked());
        EXPECT_FALSE(d->netmaskEntry()->isEnabled());
        d->addressEntry()->setText("10.0.0.0");
        d->groupOfHost()->click();
        EXPECT_EQ(d->netmaskEntry()->text(), "255.255.255.255");
        d->netmaskEntry()->setText("255.0.0.0");
        press(d, QDialogButtonBox::Ok);
    });
    page.addIp->click();
    ASSERT_EQ(page.tree->topLevelItem(0)->childCount(), 1);
    QTreeWidgetItem* entry = page.tree->topLevelItem(0)->child(0);
    EXPECT_EQ(entry->text(0), "10.0.0.0    255.0.0.0");
    EXPECT_EQ(entry->childCount(), 4);  // port1 .. port4
    EXPECT_EQ(page.list().entries().at(0).flags, 0xFFFF);

    // Remove "port2" under the entry, then Add Port on the entry: all four rows selected.
    page.tree->setCurrentItem(entry->child(1));
    EXPECT_EQ(entry->child(1)->text(0), "port2");
    page.remove->click();
    EXPECT_EQ(page.list().entries().at(0).flags, 0xFFFD);
    page.tree->setCurrentItem(page.tree->topLevelItem(0)->child(0));
    EXPECT_TRUE(page.addPort->isEnabled());
    whenModal([](QWidget* w) {
        auto* d = qobject_cast<AddPortDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ports()->count(), 4);
        EXPECT_EQ(d->ports()->selectedItems().size(), 4);
        d->ports()->item(3)->setSelected(false);
        press(d, QDialogButtonBox::Ok);
    });
    page.addPort->click();
    EXPECT_EQ(page.list().entries().at(0).flags, 0x0007);
    EXPECT_EQ(page.tree->topLevelItem(0)->child(0)->childCount(), 3);

    MessageLog log;
    log.answerNext(QMessageBox::No, &sheet);
    page.removeAll->click();
    EXPECT_EQ(page.list().entries().size(), 1u);
    EXPECT_EQ(log.texts.at(0), "Remove all entries will grant to any host. Continue?");

    press(&sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(sheet.mask(), kGroupAccess);
    config::AccessList written;
    written.load(config::readBlock(*working, kCodeAccessTable, kAccessTableSize), 4, 0);
    ASSERT_EQ(written.entries().size(), 1u);
    EXPECT_EQ(written.entries()[0].address, 0x0A000000u);
    EXPECT_EQ(written.entries()[0].netmask, 0xFF000000u);
    EXPECT_EQ(written.entries()[0].flags, 0x0007);
}

// With 64 entries Add IP says so and opens no dialog.
TEST(SheetWidgets, AccessTableFull) {
    auto working = defaultServer(0x301, config::test::kFirmware2_3);
    config::AccessList full;
    full.load(config::readBlock(*working, kCodeAccessTable, kAccessTableSize), 1, 0);
    for (std::uint32_t i = 1; i <= 64; ++i) ASSERT_TRUE(full.addEntry(0x0A000000 + i, kNoAddress));
    config::writeBlock(*working, kCodeAccessTable, full.tableBlock());
    ConfigurationSheetDialog sheet(*working, kGroupAccess, 1, false);
    sheet.show();
    ASSERT_EQ(sheet.access->list().entries().size(), 64u);
    MessageLog log;
    log.answerNext(QMessageBox::Ok, &sheet);
    sheet.access->addIp->click();
    EXPECT_EQ(log.texts, std::vector<std::string>{
                             "Error: Max IP items of access control table are 64, can't add IP "
                             "again !"});
    EXPECT_EQ(sheet.access->list().entries().size(), 64u);
}

// A detail dialog refuses an entry with its message and focus and writes nothing; the delimiter
// entries take two characters while typing; only the dialog's port is written.
TEST(SheetWidgets, DetailDialogChecksAndDelimiters) {
    auto working = defaultServer(0x334, config::test::kFirmware2_3);
    const ServerRecord before = *working;
    auto form = config::openDetails(*working, 1, kModeTcpServer);
    ASSERT_TRUE(form);
    DetailDialog dialog(*working, 1, *form);
    dialog.show();
    const int alive = form->field(kCodeServerAlive);
    const int delimiter = form->field(kCodeServerDelimiter1);
    EXPECT_FALSE(dialog.delimiterBox(delimiter)->isChecked());
    dialog.delimiterBox(delimiter)->click();
    dialog.entry(delimiter)->clear();
    QTest::keyClicks(dialog.entry(delimiter), "1b7");
    EXPECT_EQ(dialog.entry(delimiter)->text(), "1b");
    dialog.entry(alive)->setText("100");

    MessageLog log;
    log.answerNext(QMessageBox::Ok, &dialog);
    press(&dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(log.texts, std::vector<std::string>{"Please enter an integer between 0 and 99."});
    QTest::qWait(50);
    EXPECT_EQ(dialog.focusWidget(), dialog.entry(alive));
    EXPECT_TRUE(sameRecord(*working, before));

    dialog.entry(alive)->setText(" +9");
    press(&dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(config::readNumber(*working, kCodeServerDelimiter1, 1), 0x001Bu);
    EXPECT_EQ(config::readNumber(*working, kCodeServerDelimiter1, 0), 0xFFFFu);
    EXPECT_EQ(config::readNumber(*working, kCodeServerAlive, 1), 9u);
    EXPECT_EQ(config::readNumber(*working, kCodeServerAlive, 0), config::readNumber(before, kCodeServerAlive, 0));
}

// Host Based / Driver Mode: the fixed ports of the port; without feature bit 0x100 the delimiter
// and force-transmit rows are hidden; Cancel after edits changes nothing.
TEST(SheetWidgets, HostBasedRowsByFeature) {
    struct Case {
        std::uint16_t model;
        std::uint32_t firmware;
        int port;
        bool delimiters;
    };
    const Case cases[] = {{0x334, config::test::kFirmware2_3, 2, true},
                          {0x311, config::test::kFirmware2_2, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto working = defaultServer(c.model, c.firmware);
        const ServerRecord before = *working;
        auto form = config::openDetails(*working, c.port, kModeHostBased);
        ASSERT_TRUE(form);
        DetailDialog dialog(*working, c.port, *form);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Host Based / Driver Mode");
        EXPECT_EQ(dialog.entry(0)->text(), QString::number(950 + c.port));
        EXPECT_EQ(dialog.entry(1)->text(), QString::number(966 + c.port));
        EXPECT_TRUE(dialog.entry(0)->isReadOnly());
        EXPECT_EQ(dialog.entry(form->field(kCodeHostForceTransmit))->isVisible(), c.delimiters);
        dialog.entry(form->field(kCodeHostAlive))->setText("12");
        press(&dialog, QDialogButtonBox::Cancel);
        EXPECT_TRUE(sameRecord(*working, before));
    }
}

}  // namespace
}  // namespace vexor::sheet
