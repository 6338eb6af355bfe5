// The "Ostrel Tester" main window: controller address and software type, the serial or TCP link,
// the command list and its form, Send and auto resend. It owns the link channel, the command form
// model and the command log window, and runs every exchange on the user-interface thread.
//
// Error model: refusals and failed opens are modal boxes owned by this window; nothing throws.
// Thread rules: the user-interface thread only.
#pragma once

#include <QMessageBox>
#include <QWidget>

#include "tester/link/link_channel.h"
#include "tester/modbus/modbus_request.h"
#include "tester/protocol/command_form.h"
#include "tester/protocol/field_layouts.h"
#include "tester/protocol/transaction.h"
#include "tester/ui/port_combo_box.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ostrel::ui {

class CommandFormView;
class CommandLogWindow;
class IpAddressEdit;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumResendMs = 10;  // the system timer's shortest period

    // `portLister` defaults to listSerialPorts() (tests pass their own).
    explicit MainWindow(PortComboBox::PortLister portLister = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Puts the log window's top left corner at this window's top right corner, without showing
    // or activating it and without changing its size.
    void placeLogWindow();

    // The clock that the Set Date and Time layout reads (tests fix it).
    void setClock(LocalClock clock) { clock_ = std::move(clock); }

    // The handlers of the form's events, as the widgets trigger them.
    void chooseSoftwareType(int index);
    void chooseCommand(int index);
    void chooseCommunicationType(int index);
    void openLink();
    void closeLink();
    void send();
    void startStop();

    // State for tests and the log window.
    int softwareType() const { return softwareType_; }
    int commandCode() const { return commandCode_; }
    bool autoResendRunning() const { return running_; }
    const CommandForm& form() const { return form_; }
    LinkChannel& link() { return link_; }
    ModbusRequestBuilder& modbusBuilder() { return modbus_; }

    // The widgets.
    QLineEdit* deviceIdField() const { return deviceId_; }
    QComboBox* softwareTypeList() const { return softwareTypes_; }
    QComboBox* communicationTypeList() const { return communicationTypes_; }
    PortComboBox* portNameList() const { return portNames_; }
    QComboBox* baudRateList() const { return baudRates_; }
    IpAddressEdit* ipAddressField() const { return ipAddress_; }
    QLineEdit* portNumberField() const { return portNumber_; }
    QLabel* portNameLabel() const { return portNameLabel_; }
    QLabel* baudRateLabel() const { return baudRateLabel_; }
    QLabel* ipAddressLabel() const { return ipAddressLabel_; }
    QLabel* portNumberLabel() const { return portNumberLabel_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* closeButton() const { return close_; }
    QComboBox* commandList() const { return commands_; }
    QPushButton* sendButton() const { return send_; }
    QCheckBox* clearOnSendBox() const { return clearOnSend_; }
    QLineEdit* intervalField() const { return interval_; }
    QPushButton* startButton() const { return start_; }
    QTimer* resendTimer() const { return timer_; }
    CommandFormView* formView() const { return formView_; }
    CommandLogWindow* logWindow() const { return logWindow_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm(PortComboBox::PortLister portLister);
    void updateEnabling();
    void showMessage(const QString& caption, const QString& text, QMessageBox::Icon icon);
    void showRunMessage(const MessageBox& box);
    void setDisplayText(std::string_view text, bool show);
    bool isEthernet() const;

    CommandForm form_;
    LinkChannel link_;
    ModbusRequestBuilder modbus_;
    Decoders decoders_;
    LocalClock clock_ = localNow;
    int softwareType_ = -1;
    int commandCode_ = -1;
    bool running_ = false;
    bool runBoxOpen_ = false;
    bool logWindowShown_ = false;  // Send has shown the log window at least once

    QLineEdit* deviceId_ = nullptr;
    QComboBox* softwareTypes_ = nullptr;
    QComboBox* communicationTypes_ = nullptr;
    QLabel* portNameLabel_ = nullptr;
    PortComboBox* portNames_ = nullptr;
    QLabel* baudRateLabel_ = nullptr;
    QComboBox* baudRates_ = nullptr;
    QLabel* ipAddressLabel_ = nullptr;
    IpAddressEdit* ipAddress_ = nullptr;
    QLabel* portNumberLabel_ = nullptr;
    QLineEdit* portNumber_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* close_ = nullptr;
    QComboBox* commands_ = nullptr;
    QPushButton* send_ = nullptr;
    QCheckBox* clearOnSend_ = nullptr;
    QLineEdit* interval_ = nullptr;
    QPushButton* start_ = nullptr;
    QTimer* timer_ = nullptr;
    CommandFormView* formView_ = nullptr;
    CommandLogWindow* logWindow_ = nullptr;
};

}  // namespace ostrel::ui
