/*
 * Wraps a QComboBox whose items come from a port-listing function and are read again before each
 * popup opens, so that text the user typed or selected survives each refill.
 */
#include "tester/ui/port_combo_box.h"

#include "tester/link/serial_ports.h"

namespace ostrel::ui {

PortComboBox::PortComboBox(QWidget* parent, PortLister lister)
    : QComboBox(parent), lister_(lister ? std::move(lister) : PortLister(listSerialPorts)) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
}

void PortComboBox::refresh() {
    const QString current = currentText();
    const QSignalBlocker blocker(this);
    clear();
    for (const std::string& name : lister_()) addItem(QString::fromStdString(name));
    // With signals blocked, the refill emits no change; a case-sensitive exact match selects the
    // old text again, otherwise the index is -1 and the old text is put back.
    const int index = findText(current, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    setCurrentIndex(index);
    if (index < 0) setEditText(current);
}

void PortComboBox::showPopup() {
    refresh();
    QComboBox::showPopup();
}

}  // namespace ostrel::ui
