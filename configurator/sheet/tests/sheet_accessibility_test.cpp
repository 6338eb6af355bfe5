// Every control of the sheet and of its dialogs has a name for screen readers and for tests that
// drive the window through the accessibility tree; no label is cut short at the default font; the
// import notice's icon blinks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "configurator/config/tests/sheet_fixtures.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/sheet/detail_dialogs.h"
#include "configurator/sheet/sheet_page_views.h"
#include "configurator/sheet/sheet_window.h"

namespace vexor::sheet {
namespace {

using vexor::config::test::defaultServer;

// The controls of `top` without an accessible name, and the labels narrower than their text.
void checkControls(QWidget& top, const std::string& where) {
    top.show();
    top.adjustSize();
    QTest::qWait(20);
    for (QWidget* w : top.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&top)) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w);
        // A list's header reaches the tree as the list's column heads; a drop-down's pop-up list
        // is part of the drop-down.
        if (w->inherits("QHeaderView") || w->parentWidget()->inherits("QComboBoxPrivateContainer"))
            continue;
        if (control) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
                << where << ": " << w->metaObject()->className() << " has no name";
        }
        auto* label = qobject_cast<QLabel*>(w);
        if (label && !label->wordWrap() && label->isVisible()) {
            EXPECT_GE(label->width(), label->sizeHint().width())
                << where << ": \"" << label->text().toStdString() << "\" is cut short";
        }
    }
}

TEST(SheetAccessibility, EveryPageAndDialog) {
    auto four = defaultServer(0x334, config::test::kFirmware2_3);
    {
        ConfigurationSheetDialog sheet(*four, 0x01FF, 1, true);
        for (int i = 0; i < sheet.tabs()->count(); ++i) {
            sheet.tabs()->setCurrentIndex(i);
            checkControls(sheet, sheet.tabs()->tabText(i).toStdString());
        }
    }
    const std::uint8_t modes[] = {kModePairMaster, kModePairSlave, kModeHostBased,
                                  kModeTcpServer,  kModeTcpClient, kModeEthernetModem,
                                  kModeUdp};
    for (std::uint8_t mode : modes) {
        auto form = config::openDetails(*four, 1, mode);
        ASSERT_TRUE(form);
        DetailDialog dialog(*four, 1, *form);
        checkControls(dialog, form->layout->title);
    }
    config::AccessGrantForm grant;
    grant.load(0x0A000000, 0xFF000000);
    AccessGrantDialog grantDialog(grant);
    checkControls(grantDialog, "Add Access Grant IP");
    config::AddPortForm ports;
    ports.load(0x0A000000, 0xFF000000, 4);
    AddPortDialog portDialog(ports);
    checkControls(portDialog, "Add Port");
}

// The import notice's icon is shown and hidden every 500 ms; without import there is none.
TEST(SheetAccessibility, ImportNoticeBlinks) {
    auto one = defaultServer(0x301, config::test::kFirmware2_3);
    ConfigurationSheetDialog modify(*one, 0, 1, false);
    EXPECT_EQ(modify.page(config::SheetPage::Network)->importIcon(), nullptr);

    ConfigurationSheetDialog import(*one, 0, 1, true);
    import.show();
    SheetPageView* page = import.page(config::SheetPage::Network);
    ASSERT_NE(page->importIcon(), nullptr);
    EXPECT_EQ(page->blinkTimer()->interval(), 500);
    EXPECT_TRUE(page->blinkTimer()->isActive());
    // Each tick shows the hidden icon or hides the shown one.
    std::vector<bool> shown{page->importIcon()->isVisible()};
    QObject::connect(page->blinkTimer(), &QTimer::timeout, page,
                     [&] { shown.push_back(page->importIcon()->isVisible()); });
    for (int waited = 0; shown.size() < 3 && waited < 5000; waited += 50) QTest::qWait(50);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_TRUE(shown[0]);
    EXPECT_FALSE(shown[1]);
    EXPECT_TRUE(shown[2]);
}

}  // namespace
}  // namespace vexor::sheet
