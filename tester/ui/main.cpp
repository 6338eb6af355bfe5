// ostrel-tester: the Ostrel Tester window.
#include <QApplication>

#include "tester/ui/main_window.h"
#include "tester/ui/window_accessibility.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ostrel::ui::installWindowAccessibility();
    ostrel::ui::MainWindow window;
    window.show();
    window.placeLogWindow();
    return app.exec();
}
