/*
 * Gives the main window, "Command Log" and "Plot" windows an accessible interface with the Window
 * role; installWindowAccessibility registers that factory once per process, guarded by a static
 * flag.
 */
#include "tester/ui/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "tester/ui/command_log_window.h"
#include "tester/ui/main_window.h"
#include "tester/ui/plot_window.h"

namespace ostrel::ui {
namespace {

QAccessibleInterface* windowInterface(const QString&, QObject* object) {
    if (qobject_cast<MainWindow*>(object) || qobject_cast<CommandLogWindow*>(object) ||
        qobject_cast<PlotWindow*>(object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    // Any other object gets no interface here, so Qt falls back to its other factories.
    return nullptr;
}

}  // namespace

void installWindowAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(windowInterface);
}

}  // namespace ostrel::ui
