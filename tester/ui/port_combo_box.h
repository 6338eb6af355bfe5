// The "COM Port" list: the machine's serial ports (with their /dev/serial/by-id names) and then
// "COM1".."COM9", read again each time the user opens the list so that a port plugged in
// meanwhile shows up. Typed text stays.
// Thread rules: the user-interface thread only.
#pragma once

#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::ui {

class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    using PortLister = std::function<std::vector<std::string>()>;

    // `lister` defaults to listSerialPorts().
    explicit PortComboBox(QWidget* parent = nullptr, PortLister lister = {});

    // Fills the list again, keeping the current text (selected again when still listed).
    void refresh();
    void showPopup() override;

private:
    PortLister lister_;
};

}  // namespace ostrel::ui
