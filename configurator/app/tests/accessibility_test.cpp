// What a screen reader (and an accessibility-driven test) finds: a name on every control of the
// main window, the prompts and the task dialogs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QToolButton>

#include "configurator/app/prompts.h"
#include "configurator/app/tests/app_test_support.h"
#include "configurator/tasks/unlock_task.h"

namespace vexor::app {
namespace {

// The controls under `root` that have no accessible name.
std::string unnamed(QWidget* root) {
    std::string out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractItemView*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w);
        // Qt's own parts of a dock or a toolbar (float and close buttons, the extension arrow).
        if (!control || !w->isVisibleTo(root) || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        if (!face || face->text(QAccessible::Name).isEmpty())
            out += std::string(w->metaObject()->className()) + " ";
    }
    return out;
}

TEST(Accessibility, EveryControlHasAName) {
    MainWindow window(testing::simContext());
    window.show();
    EXPECT_EQ(unnamed(&window), "");
    int toolButtons = 0;
    for (QToolButton* b : window.toolBar()->findChildren<QToolButton*>())
        if (b->isVisibleTo(window.toolBar()) && b->defaultAction()) ++toolButtons;
    EXPECT_EQ(toolButtons, 7);

    PasswordDialog password;
    EXPECT_EQ(unnamed(&password), "");
    AddressDialog address(QString{});
    EXPECT_EQ(unnamed(&address), "");
    TaskDialog task(
        std::make_shared<tasks::UnlockTask>(testing::simContext(), std::vector<RecordPtr>{}, "x"));
    EXPECT_EQ(unnamed(&task), "");
}

}  // namespace
}  // namespace vexor::app
