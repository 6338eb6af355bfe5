// What a screen reader learns of the windows: names of the fields that have no visible label of
// their own, distinct names for repeated labels, windows as windows, and the log's commands in a
// menu bar (a context menu never reaches the accessibility tree).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableView>

#include "tester/ui/command_form_view.h"
#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"
#include "tester/ui/plot_window.h"
#include "tester/ui/tests/ui_test_support.h"
#include "tester/ui/window_accessibility.h"

namespace ostrel::ui {
namespace {

using testing::choose;

QString nameOf(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

QAccessible::Role roleOf(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->role() : QAccessible::NoRole;
}

TEST(Accessibility, WindowsAreWindowsAndUnlabelledFieldsHaveNames) {
    installWindowAccessibility();
    MainWindow window;
    EXPECT_EQ(roleOf(&window), QAccessible::Window);
    EXPECT_EQ(roleOf(window.logWindow()), QAccessible::Window);
    PlotWindow plot;
    EXPECT_EQ(roleOf(&plot), QAccessible::Window);

    EXPECT_EQ(nameOf(window.commandList()), "Command");  // until a command shows
    EXPECT_EQ(nameOf(window.ipAddressField()), "IP Address");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(nameOf(window.ipAddressField()->octetBox(i)),
                  QStringLiteral("IP Address octet %1").arg(i + 1));
    }
    EXPECT_EQ(nameOf(window.formView()->displayBox()), "Display");

    CommandLogWindow* log = window.logWindow();
    EXPECT_EQ(nameOf(log->view()), "Command Log");
    EXPECT_EQ(log->model().headerData(0, Qt::Horizontal).toString(), "Action");
    EXPECT_EQ(log->model().headerData(1, Qt::Horizontal).toString(), "Data");
    EXPECT_EQ(log->model().headerData(0, Qt::Vertical).toString(), "");

    QStringList menuBarItems;
    for (QAction* menu : log->menuBar()->actions())
        for (QAction* item : menu->menu()->actions()) menuBarItems << item->text();
    for (const char* command :
         {"Export Log...", "Export Values...", "Plot Value", "Plot Round Trip"})
        EXPECT_TRUE(menuBarItems.contains(command)) << command;
}

TEST(Accessibility, RepeatedLabelsGetTheirPositionAndAddressBoxesTheirField) {
    installWindowAccessibility();
    MainWindow window;
    choose(window.softwareTypeList(), "Dalen/4");
    choose(window.commandList(), "Cmd 13 - Set Settings");
    CommandFormView* form = window.formView();
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(form->choiceLabel(n)->text(), "Comp. Type");  // the screen is unchanged
        // A combo box on Linux reports its text as its name; the text box inside has the focus.
        EXPECT_EQ(form->choice(n)->accessibleName(), QStringLiteral("Comp. Type %1").arg(n));
        EXPECT_EQ(nameOf(form->choice(n)->lineEdit()), QStringLiteral("Comp. Type %1").arg(n));
        EXPECT_EQ(nameOf(form->entry(n)), QStringLiteral("Comp. Setting %1").arg(n));
    }

    // A command whose fields do not repeat leaves the names to the labels again.
    choose(window.commandList(), "Cmd 3E - Set IP mode");
    EXPECT_EQ(form->choice(1)->accessibleName(), "");  // its label names it
    EXPECT_EQ(nameOf(form->address(1)), "Static IP ADDR");
    EXPECT_EQ(nameOf(form->address(1)->octetBox(3)), "Static IP ADDR octet 4");
    EXPECT_EQ(nameOf(form->address(3)->octetBox(0)), "Default Gateway octet 1");
}

}  // namespace
}  // namespace ostrel::ui
