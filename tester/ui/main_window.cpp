/*
 * Builds and drives the tester's main window: a controller box (address, firmware, medium), a port
 * box whose serial and TCP fields share rows, the command list with Send, the auto-resend controls
 * and the command form view. Widget signals call the choose, open, close, send and startStop
 * handlers. These update softwareType_, commandCode_ and form_, re-render the form view, and call
 * updateEnabling, which locks the link settings while a link is open. Send checks the window state
 * with checkSend, builds a RunRequest and posts it to the log window. The log window's runner, set
 * in the constructor, runs the exchange over link_ through a capturing wrapper with decoders_, and
 * auto resend simply calls send on each timer tick.
 */
#include "tester/ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstring>

#include "tester/link/serial_ports.h"
#include "tester/modbus/modbus_decoder.h"
#include "tester/modbus/modbus_layouts.h"
#include "tester/protocol/catalogue.h"
#include "tester/protocol/request_encoder.h"
#include "tester/ui/command_form_view.h"
#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"

namespace ostrel::ui {

namespace {

// Indices of the Com. Type combo box items, in the order buildForm adds them.
constexpr int kSerial = 0;
constexpr int kEthernet = 1;

// The validator accepts only ASCII digits and also matches the empty string, so a field can be
// cleared; the validator is parented to the field and goes with it.
QLineEdit* digitsOnlyField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    return field;
}

// Exclamation, and any value outside the listed cases, falls through to Warning.
QMessageBox::Icon iconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Exclamation:
            break;
    }
    return QMessageBox::Warning;
}

// Converts the Qt text for readNumber; used for the baud rate, TCP port and resend interval
// fields.
std::uint32_t numberIn(const QString& text) {
    return readNumber(text.toStdString());
}

}  // namespace

// The flags give a title bar with minimize and close buttons but no maximize button, in line with
// the fixed size set at the end of the constructor.
MainWindow::MainWindow(PortComboBox::PortLister portLister, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Ostrel Tester v0.8.0"));
    // buildForm creates every widget before the log window, decoders and timer, and the setup
    // calls below read those widgets.
    buildForm(std::move(portLister));

    logWindow_ = new CommandLogWindow(this);
    // The runner is the path from a posted run to link_: it tags the capture with the run's
    // software type, wraps link_ so each exchange is recorded, and routes failure boxes through
    // showRunMessage.
    logWindow_->setRunner([this](const RunRequest& run, LogSink& sink) {
        // Every exchange of the run also goes into the log window's capture.
        logWindow_->capture().setSoftwareType(run.softwareType);
        capture::CapturingLink capturing(link_, logWindow_->capture());
        return runTransaction(run, capturing, sink, decoders_,
                              [this](const MessageBox& box) { showRunMessage(box); });
    });
    // An Ostrel display reply writes into the box its layout shows; the Modbus display registers
    // also show it.
    decoders_ = standardDecoders([this](std::string_view text) { setDisplayText(text, false); });
    // Only the modbus member is taken from the second set, so Modbus display replies pass
    // show=true and reveal the box, while every other decoder keeps show=false.
    decoders_.modbus =
        standardDecoders([this](std::string_view text) { setDisplayText(text, true); }).modbus;

    timer_ = new QTimer(this);
    // A timer never queues more than one tick: one that falls due while an exchange blocks the
    // thread fires once afterwards, like the system's window timer.
    connect(timer_, &QTimer::timeout, this, &MainWindow::send);

    // Commands stay disabled until a firmware is chosen, since chooseSoftwareType enables them;
    // the form is reset and rendered once so the view matches the empty model, and the serial
    // fields are shown first.
    commands_->setEnabled(false);
    resetCommandForm(form_);
    formView_->render();
    updateEnabling();
    chooseCommunicationType(kSerial);
    // Fixed to the laid-out size hint, so the window cannot be resized.
    setFixedSize(sizeHint());
}

MainWindow::~MainWindow() {
    timer_->stop();
    // The log window runs against link_ and the form view edits form_: both go before the
    // members they use.
    delete logWindow_;
    delete formView_;
    link_.close();
}

// Creates the window's rows top to bottom; widgets are parented to their group boxes or the
// window, so Qt deletes them with it, and only the pointers kept in members are used later.
void MainWindow::buildForm(PortComboBox::PortLister portLister) {
    auto* root = new QVBoxLayout(this);

    // Controller
    auto* controller = new QGroupBox(QStringLiteral("Controller"), this);
    auto* controllerGrid = new QGridLayout(controller);
    deviceId_ = digitsOnlyField(controller);
    // The field starts from the model's text, and every edit is written straight back into
    // form_.deviceIdText.
    deviceId_->setText(QString::fromStdString(form_.deviceIdText));
    connect(deviceId_, &QLineEdit::textChanged, this,
            [this](const QString& text) { form_.deviceIdText = text.toStdString(); });
    softwareTypes_ = new QComboBox(controller);
    // Each item carries the firmware's number as item data, which chooseSoftwareType reads back;
    // with no item preselected, send reports softwareTypeSelected as false until one is picked.
    for (const SoftwareType& type : softwareTypes())
        softwareTypes_->addItem(QString::fromUtf8(type.name.data(), type.name.size()), type.number);
    softwareTypes_->setCurrentIndex(-1);
    // activated fires only on a user choice, not on programmatic index changes, so the
    // setCurrentIndex calls in this class do not re-enter the handlers.
    connect(softwareTypes_, &QComboBox::activated, this, &MainWindow::chooseSoftwareType);
    communicationTypes_ = new QComboBox(controller);
    communicationTypes_->addItems({QStringLiteral("Serial"), QStringLiteral("Ethernet")});
    connect(communicationTypes_, &QComboBox::activated, this, &MainWindow::chooseCommunicationType);
    // Adds a label and its field as one grid row and returns the label, so the port box can keep
    // the labels it later hides; the label takes the field's parent so it lands in the same group
    // box.
    const auto addRow = [](QGridLayout* grid, int row, const QString& text, QWidget* field) {
        auto* label = new QLabel(text, field->parentWidget());
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        return label;
    };
    addRow(controllerGrid, 0, QStringLiteral("Address"), deviceId_);
    addRow(controllerGrid, 1, QStringLiteral("Firmware"), softwareTypes_);
    addRow(controllerGrid, 2, QStringLiteral("Com. Type"), communicationTypes_);
    controllerGrid->setColumnStretch(1, 1);

    // Port Settings: the serial and the Ethernet fields share their rows; one pair is hidden.
    auto* port = new QGroupBox(QStringLiteral("Port Settings"), this);
    auto* portGrid = new QGridLayout(port);
    portNames_ = new PortComboBox(port, std::move(portLister));
    portNames_->refresh();
    // Preselects COM1 if the lister returned it; otherwise findText gives -1 and the list starts
    // with no selection.
    portNames_->setCurrentIndex(portNames_->findText(QStringLiteral("COM1")));
    baudRates_ = new QComboBox(port);
    // Editable so any rate can be typed; NoInsert and no completer keep typed rates out of the
    // list and stop them being completed to a listed one. Index 1 starts the list at 2400.
    baudRates_->setEditable(true);
    baudRates_->setInsertPolicy(QComboBox::NoInsert);
    baudRates_->setCompleter(nullptr);
    baudRates_->addItems({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"});
    baudRates_->setCurrentIndex(1);
    ipAddress_ = new IpAddressEdit(port);
    ipAddress_->setFieldName(QStringLiteral("IP Address"));
    portNumber_ = digitsOnlyField(port);
    // Every port field gets the same width: the IP editor's minimum width or four times the width
    // of "COM1", whichever is larger.
    const int fieldWidth = std::max(ipAddress_->minimumSizeHint().width(),
                                    fontMetrics().horizontalAdvance(QStringLiteral("COM1")) * 4);
    for (QWidget* field : {static_cast<QWidget*>(portNames_), static_cast<QWidget*>(baudRates_),
                           static_cast<QWidget*>(ipAddress_), static_cast<QWidget*>(portNumber_)})
        field->setFixedWidth(fieldWidth);
    // The same height for the serial and the Ethernet fields, so switching media moves nothing.
    const int fieldHeight = portNames_->sizeHint().height();
    ipAddress_->setFixedHeight(fieldHeight);
    portNumber_->setFixedHeight(fieldHeight);
    // The two media's labels and fields share rows 0 and 1; chooseCommunicationType shows one pair
    // and hides the other.
    portNameLabel_ = addRow(portGrid, 0, QStringLiteral("COM Port"), portNames_);
    ipAddressLabel_ = addRow(portGrid, 0, QStringLiteral("IP Address"), ipAddress_);
    baudRateLabel_ = addRow(portGrid, 1, QStringLiteral("Baud Rate"), baudRates_);
    portNumberLabel_ = addRow(portGrid, 1, QStringLiteral("Port Number"), portNumber_);
    open_ = new QPushButton(QStringLiteral("&Open"), port);
    close_ = new QPushButton(QStringLiteral("&Close"), port);
    connect(open_, &QPushButton::clicked, this, &MainWindow::openLink);
    connect(close_, &QPushButton::clicked, this, &MainWindow::closeLink);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(open_);
    buttons->addWidget(close_);
    // Open and Close span both columns in row 2, pushed to the right by the stretch.
    portGrid->addLayout(buttons, 2, 0, 1, 2);
    // Both label columns as wide as the wider label, so switching media moves nothing.
    portGrid->setColumnMinimumWidth(
        0, fontMetrics().horizontalAdvance(QStringLiteral("Port Number")) + 8);

    auto* top = new QHBoxLayout;
    top->addWidget(controller, 1);
    top->addWidget(port, 1);
    root->addLayout(top);

    // The command list and Send.
    commands_ = new QComboBox(this);
    commands_->setAccessibleName(QStringLiteral("Command"));
    commands_->setAccessibleDescription(QStringLiteral("Command"));
    connect(commands_, &QComboBox::activated, this, &MainWindow::chooseCommand);
    send_ = new QPushButton(QStringLiteral("&Send"), this);
    connect(send_, &QPushButton::clicked, this, &MainWindow::send);
    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(commands_, 1);
    commandRow->addWidget(send_);
    root->addLayout(commandRow);

    // Clear on Send, and Auto Resend.
    clearOnSend_ = new QCheckBox(QStringLiteral("Clear Command Log on Send"), this);
    auto* resend = new QGroupBox(QStringLiteral("Auto Resend"), this);
    auto* resendRow = new QHBoxLayout(resend);
    interval_ = new QLineEdit(resend);
    // Wide enough for nine digits plus frame room; there is no validator, and startStop parses
    // whatever text is typed.
    interval_->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000000")) + 12);
    auto* intervalLabel = new QLabel(QStringLiteral("Interval   (ms)"), resend);
    intervalLabel->setBuddy(interval_);
    start_ = new QPushButton(QStringLiteral("Start"), resend);
    connect(start_, &QPushButton::clicked, this, &MainWindow::startStop);
    resendRow->addWidget(intervalLabel);
    resendRow->addWidget(interval_);
    resendRow->addWidget(start_);
    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(clearOnSend_);
    optionsRow->addStretch(1);
    optionsRow->addWidget(resend);
    root->addLayout(optionsRow);

    // The command form.
    auto* settings = new QGroupBox(QStringLiteral("Ostrel Command Settings"), this);
    auto* settingsLayout = new QVBoxLayout(settings);
    // The form view is given form_ itself; after MainWindow changes the model, it calls render or
    // renderDisplayBox to bring the view up to date.
    formView_ = new CommandFormView(form_, settings);
    settingsLayout->addWidget(formView_);
    root->addWidget(settings);
}

// Follows the combo box, not the open link; updateEnabling locks the box while a link is open, so
// the two cannot disagree then.
bool MainWindow::isEthernet() const {
    return communicationTypes_->currentIndex() == kEthernet;
}

// frame.right() is the frame's last pixel column, so +1 puts the log window directly beside it.
void MainWindow::placeLogWindow() {
    const QRect frame = frameGeometry();
    logWindow_->move(frame.right() + 1, frame.top());
}

// Open is enabled only while closed; Close and Send only while open with auto resend stopped;
// Start/Stop while open, so a running resend can be stopped. Link settings are editable only while
// closed, so the medium and port cannot change under an open link.
void MainWindow::updateEnabling() {
    const bool open = link_.isSerialOpen() || link_.isTcpOpen();
    open_->setEnabled(!open);
    close_->setEnabled(open && !running_);
    send_->setEnabled(open && !running_);
    start_->setEnabled(open);
    start_->setText(running_ ? QStringLiteral("Stop") : QStringLiteral("Start"));
    for (QWidget* field :
         {static_cast<QWidget*>(softwareTypes_), static_cast<QWidget*>(communicationTypes_),
          static_cast<QWidget*>(portNames_), static_cast<QWidget*>(baudRates_),
          static_cast<QWidget*>(ipAddress_), static_cast<QWidget*>(portNumber_)})
        field->setEnabled(!open);
}

// index -1, meaning no selection, maps to number -1. A firmware without a command list leaves the
// previous list and softwareType_ in place.
void MainWindow::chooseSoftwareType(int index) {
    const int number = index >= 0 ? softwareTypes_->itemData(index).toInt() : -1;
    if (hasCommandList(number)) {
        // The refill runs with signals blocked, so clearing and refilling the list does not call
        // chooseCommand part-way through.
        const QSignalBlocker blocker(commands_);
        commands_->clear();
        for (const CommandEntry& entry : ostrel::commandList(number))
            commands_->addItem(QString::fromUtf8(entry.text.data(), entry.text.size()));
        commands_->setCurrentIndex(-1);
        const std::string_view port = defaultPortText(number);
        // Fills the TCP port field with the chosen firmware's default port.
        portNumber_->setText(QString::fromUtf8(port.data(), port.size()));
        softwareType_ = number;
    }
    // After a refill the current index is -1, so chooseCommand runs with an empty command text and
    // the form drops the previous command's layout.
    commands_->setEnabled(true);
    chooseCommand(commands_->currentIndex());
}

// The command code is looked up from the item's text together with softwareType_;
// applyCommandLayout then rewrites form_ for that command, reading clock_, before the view
// redraws.
void MainWindow::chooseCommand(int index) {
    const std::string text = index >= 0 ? commands_->itemText(index).toStdString() : std::string();
    commandCode_ = commandCodeOf(text, softwareType_);
    applyCommandLayout(form_, commandCode_, softwareType_, clock_);
    formView_->render();
}

// Only visibility changes; both field pairs keep their values.
void MainWindow::chooseCommunicationType(int index) {
    const bool ethernet = index == kEthernet;
    for (QWidget* serial :
         {static_cast<QWidget*>(portNameLabel_), static_cast<QWidget*>(portNames_),
          static_cast<QWidget*>(baudRateLabel_), static_cast<QWidget*>(baudRates_)})
        serial->setVisible(!ethernet);
    for (QWidget* tcp :
         {static_cast<QWidget*>(ipAddressLabel_), static_cast<QWidget*>(ipAddress_),
          static_cast<QWidget*>(portNumberLabel_), static_cast<QWidget*>(portNumber_)})
        tcp->setVisible(ethernet);
}

// Does nothing if either link is already open. A failure shows a box and returns without touching
// the capture or the enabling; only a successful open records the link in the log window's capture
// and locks the settings.
void MainWindow::openLink() {
    if (link_.isSerialOpen() || link_.isTcpOpen()) return;
    if (!isEthernet()) {
        std::string name = portNames_->currentText().toStdString();
        // Windows port names fit in 15 characters; device paths (/dev/serial/by-id/...) are
        // longer and must reach the link whole.
        if (name.empty() || name[0] != '/')
            name = QString::fromStdString(name).left(15).toStdString();
        // An empty selection, for example when no ports are listed, stops here before the link is
        // tried.
        if (name.empty()) {
            showMessage(QStringLiteral("Error"), QStringLiteral("Please select a valid COM port."),
                        QMessageBox::NoIcon);
            return;
        }
        // The rate is parsed from the combo's text, so a typed rate outside the list is passed on
        // as typed; the parity flag depends on the selected firmware.
        const std::uint32_t baud = numberIn(baudRates_->currentText());
        if (!link_.openSerial(name, baud, 3000, usesEvenParity(softwareType_))) {
            showMessage(QStringLiteral("Error"), QStringLiteral("Unable to open COM port."),
                        QMessageBox::NoIcon);
            return;
        }
        logWindow_->capture().setLink(
            {capture::LinkDescription::Kind::Serial, serialDevicePath(name), baud, 0, 0});
    } else {
        const std::array<std::uint8_t, 4> octets = ipAddress_->octets();
        std::uint32_t address = 0;  // network byte order: the octets as written
        // memcpy keeps the octets in memory order, so the first octet lands in the lowest byte of
        // address whatever the host's endianness.
        std::memcpy(&address, octets.data(), sizeof address);
        // Only the low 16 bits are kept: 70000 becomes 4464.
        const auto port = static_cast<std::uint16_t>(numberIn(portNumber_->text()) & 0xFFFF);
        if (!link_.openTcp(address, port)) {
            showMessage(QStringLiteral("Network Error"),
                        QStringLiteral("Unable to connect to the specified IP address.\n"
                                       "Please check your connections and settings."),
                        QMessageBox::Critical);
            return;
        }
        logWindow_->capture().setLink({capture::LinkDescription::Kind::Tcp, "", 0, address, port});
    }
    updateEnabling();
}

// Closes whatever is open, then unlocks the link settings.
void MainWindow::closeLink() {
    link_.close();
    updateEnabling();
}

// Runs on Send and on each auto-resend tick. checkSend gets a snapshot of the window state and the
// form; a refusal is shown as a box and nothing is sent.
void MainWindow::send() {
    SendState state;
    state.linkOpen = link_.isSerialOpen() || link_.isTcpOpen();
    state.softwareTypeSelected = softwareTypes_->currentIndex() >= 0;
    state.softwareType = softwareType_;
    state.commandCode = commandCode_;
    if (const auto refusal = checkSend(state, form_)) {
        showMessage(QString::fromStdString(refusal->caption), QString::fromStdString(refusal->text),
                    QMessageBox::NoIcon);
        return;
    }
    // The log is cleared before the run is posted, so this run's rows start an empty log.
    if (clearOnSend_->isChecked()) logWindow_->clearLog();

    // The run takes the command, its text, firmware, device id and encoded request at this moment,
    // and is moved into postRun, so later form edits do not change it; the last argument tells
    // buildSendRequest whether the open link is TCP.
    RunRequest run;
    run.commandCode = commandCode_;
    run.commandText = commands_->currentText().toStdString();
    run.softwareType = softwareType_;
    run.deviceId = deviceIdOf(form_);
    run.request = buildSendRequest(modbus_, run.deviceId, commandCode_, softwareType_, form_,
                                   link_.isTcpOpen());

    if (logWindow_->isHidden()) {
        // Where a window manager places the main window, its frame is known only once the window
        // is mapped, after start-up placed the log window: place it again before it first shows.
        if (!logWindowShown_) placeLogWindow();
        logWindowShown_ = true;
        logWindow_->show();
    }
    // The log window executes the run through the runner set in the constructor.
    logWindow_->postRun(std::move(run));
}

// The interval is clamped: a parsed value below kMinimumResendMs runs at 10 ms, and one above
// INT_MAX is capped so the cast to int cannot wrap. For example, 0 or 5 becomes 10, and 250 stays
// 250.
void MainWindow::startStop() {
    if (!running_) {
        const std::uint32_t interval = numberIn(interval_->text());
        const auto ms = static_cast<int>(std::clamp<std::uint32_t>(
            interval, kMinimumResendMs, static_cast<std::uint32_t>(INT_MAX)));
        timer_->start(ms);
        running_ = true;
    } else {
        running_ = false;
        timer_->stop();
    }
    updateEnabling();
}

// exec runs a local event loop, so timer ticks, including auto-resend sends, still run while the
// box is open.
void MainWindow::showMessage(const QString& caption, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::showRunMessage(const MessageBox& box) {
    // While one failure box is open, runs that auto resend starts inside it still log their rows
    // but show no box of their own; otherwise a dead connection at a short interval would stack
    // boxes without end, and the user could never reach Stop.
    if (runBoxOpen_) return;
    runBoxOpen_ = true;
    showMessage(QString::fromStdString(box.caption), QString::fromStdString(box.text),
                iconOf(box.icon));
    runBoxOpen_ = false;
}

// Replaces the display text; show can only reveal the box, never hide it, and only the display box
// is redrawn, not the whole form.
void MainWindow::setDisplayText(std::string_view text, bool show) {
    form_.displayBox.text = text;
    if (show) form_.displayBox.visible = true;
    formView_->renderDisplayBox();
}

// Closing stops auto resend, hides the log window and closes the link before accepting; running_
// is reset here without a call to updateEnabling.
void MainWindow::closeEvent(QCloseEvent* event) {
    timer_->stop();
    running_ = false;
    logWindow_->hide();
    link_.close();
    event->accept();
}

}  // namespace ostrel::ui
