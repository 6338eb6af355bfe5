// Screen readers take a plain QWidget window for a filler inside some other window. The tester's
// windows (main window, "Command Log", "Plot") say they are windows (AT-SPI: frames).
#pragma once

namespace ostrel::ui {

// Installs the accessibility factory once; call it after the QApplication exists.
void installWindowAccessibility();

}  // namespace ostrel::ui
