/*
 * Tests MainWindow: controller fields and a medium choice that shows either serial or Ethernet
 * fields. The software type fills the command list, and the chosen command lays out a
 * CommandFormView whose widgets write into the form model. Buttons open and close the link, send
 * one command or start repeated sends on a timer. Send checks its inputs in a fixed order and
 * shows one error box per failure, while the log window takes the results of exchanges. A fixed
 * port list and clock keep lists and date fields the same on every run, and BoxAnswerer records
 * each message box shown.
 */
#include "tester/ui/main_window.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "tester/ui/command_form_view.h"
#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/tests/ui_test_support.h"

namespace ostrel::ui {
namespace {

using testing::BoxAnswerer;
using testing::choose;
using testing::TcpPeer;
using testing::waitFor;

// The label that names a field (its buddy), or null.
QLabel* labelOf(const QWidget* window, const QWidget* field) {
    // Scans every label in the window, so a field that no label names as its buddy yields null.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() == field) return label;
    return nullptr;
}

// Item texts in list order, so a combo box's whole contents can be compared at once.
QStringList itemsOf(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// The window calls this port lister, which returns one device path followed by nine COM names.
std::vector<std::string> fixedPorts() {
    return {"/dev/serial/by-id/usb-Test_Adapter-if00-port0",
            "COM1",
            "COM2",
            "COM3",
            "COM4",
            "COM5",
            "COM6",
            "COM7",
            "COM8",
            "COM9"};
}

class MainWindowTest : public ::testing::Test {
protected:
    // fixedPorts is passed as the lister, and the fixed clock supplies the values that date and
    // time commands fill in.
    MainWindowTest() : window(fixedPorts) {
        window.setClock([] {
            LocalDateTime now;
            now.year = 2031;
            now.month = 7;
            now.day = 4;
            now.weekday = 5;
            now.hour = 9;
            now.minute = 8;
            now.second = 7;
            return now;
        });
    }

    // Opens a TCP link to the peer with the form, as the user does.
    void openTcp(std::uint16_t port) {
        // Fills the Ethernet fields with the loopback address and the peer's port, then clicks
        // Open, as a user would.
        choose(window.communicationTypeList(), "Ethernet");
        window.ipAddressField()->setText("127.0.0.1");
        window.portNumberField()->setText(QString::number(port));
        window.openButton()->click();
    }

    // The expected enabled state of each button, the Start button's text, and one flag for all six
    // medium fields together.
    struct Enabling {
        bool open, close, send, start;
        QString startText;
        bool mediumFields;
    };
    void expectEnabling(const Enabling& e) {
        EXPECT_EQ(window.openButton()->isEnabled(), e.open);
        EXPECT_EQ(window.closeButton()->isEnabled(), e.close);
        EXPECT_EQ(window.sendButton()->isEnabled(), e.send);
        EXPECT_EQ(window.startButton()->isEnabled(), e.start);
        EXPECT_EQ(window.startButton()->text(), e.startText);
        // The six medium fields are enabled or disabled as one group, and className names any
        // field that differs.
        for (QWidget* field : {static_cast<QWidget*>(window.softwareTypeList()),
                               static_cast<QWidget*>(window.communicationTypeList()),
                               static_cast<QWidget*>(window.portNameList()),
                               static_cast<QWidget*>(window.baudRateList()),
                               static_cast<QWidget*>(window.ipAddressField()),
                               static_cast<QWidget*>(window.portNumberField())})
            EXPECT_EQ(field->isEnabled(), e.mediumFields) << field->metaObject()->className();
        // Usable in every state.
        EXPECT_TRUE(window.deviceIdField()->isEnabled());
        EXPECT_TRUE(window.clearOnSendBox()->isEnabled());
        EXPECT_TRUE(window.intervalField()->isEnabled());
    }

    MainWindow window;
};

TEST_F(MainWindowTest, StartsWithTheFormTableContentsAndEnabling) {
    EXPECT_EQ(window.windowTitle(), "Ostrel Tester v0.8.0");
    EXPECT_EQ(window.deviceIdField()->text(), "1");
    EXPECT_EQ(itemsOf(window.softwareTypeList()),
              QStringList({"Arcus Software", "Borea/4 Software", "Borea/12 Software", "Modbus",
                           "Cirra Software", "Dalen/4", "Dalen/12", "Dalen/TS",
                           "(Arcus-X Software)", "Elvan Touchscreen"}));
    // No software type is selected at start, so softwareType() and commandCode() are both -1
    // further down.
    EXPECT_EQ(window.softwareTypeList()->currentIndex(), -1);
    EXPECT_EQ(itemsOf(window.communicationTypeList()), QStringList({"Serial", "Ethernet"}));
    EXPECT_EQ(window.communicationTypeList()->currentText(), "Serial");
    // mid(1) skips the lister's first entry, and COM1 is selected even though it is not the first
    // item.
    EXPECT_EQ(
        itemsOf(window.portNameList()).mid(1),
        QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
    EXPECT_EQ(window.portNameList()->currentText(), "COM1");
    EXPECT_TRUE(window.portNameList()->isEditable());
    EXPECT_EQ(itemsOf(window.baudRateList()),
              QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(window.baudRateList()->currentText(), "2400");
    EXPECT_TRUE(window.baudRateList()->isEditable());
    EXPECT_TRUE(window.ipAddressField()->isBlank());
    EXPECT_TRUE(window.portNumberField()->text().isEmpty());
    EXPECT_EQ(window.commandList()->count(), 0);
    EXPECT_FALSE(window.commandList()->isEnabled());
    EXPECT_FALSE(window.clearOnSendBox()->isChecked());
    EXPECT_TRUE(window.intervalField()->text().isEmpty());
    EXPECT_EQ(window.sendButton()->text(), "&Send");
    EXPECT_EQ(window.openButton()->text(), "&Open");
    EXPECT_EQ(window.closeButton()->text(), "&Close");
    EXPECT_EQ(window.clearOnSendBox()->text(), "Clear Command Log on Send");
    QStringList groups;
    for (const QGroupBox* group : window.findChildren<QGroupBox*>()) groups << group->title();
    EXPECT_EQ(groups, QStringList({"Controller", "Port Settings", "Auto Resend",
                                   "Ostrel Command Settings"}));
    // Each label is found through its buddy, which also checks the field it is bound to, and the
    // spacing of the interval label is compared as it stands.
    const std::pair<QWidget*, QString> labels[] = {
        {window.deviceIdField(), "Address"},           {window.softwareTypeList(), "Firmware"},
        {window.communicationTypeList(), "Com. Type"}, {window.portNameList(), "COM Port"},
        {window.baudRateList(), "Baud Rate"},          {window.ipAddressField(), "IP Address"},
        {window.portNumberField(), "Port Number"},     {window.intervalField(), "Interval   (ms)"},
    };
    for (const auto& [field, text] : labels) {
        const QLabel* label = labelOf(&window, field);
        ASSERT_NE(label, nullptr) << text.toStdString();
        EXPECT_EQ(label->text(), text);
    }
    // With the link closed, only Open works and the medium fields can be edited.
    expectEnabling({true, false, false, false, "Start", true});
    EXPECT_EQ(window.softwareType(), -1);
    EXPECT_EQ(window.commandCode(), -1);
    EXPECT_TRUE(window.logWindow()->isHidden());

    // Visibility is checked only after show, since isVisible is false for every child of a hidden
    // window.
    window.show();
    EXPECT_TRUE(window.portNameList()->isVisible());
    EXPECT_FALSE(window.ipAddressField()->isVisible());
    EXPECT_FALSE(window.portNumberLabel()->isVisible());
    // With no command chosen, none of the 15 form rows and no display box is shown.
    for (int n = 1; n <= 15; ++n) {
        EXPECT_FALSE(window.formView()->choice(n)->isVisible());
        EXPECT_FALSE(window.formView()->entry(n)->isVisible());
        EXPECT_FALSE(window.formView()->entryLabel(n)->isVisible());
    }
    EXPECT_FALSE(window.formView()->displayBox()->isVisible());
}

TEST_F(MainWindowTest, CommunicationTypeShowsTheFieldsOfItsMedium) {
    // Switching the medium shows its own labels and fields and hides those of the other medium.
    window.show();
    choose(window.communicationTypeList(), "Ethernet");
    EXPECT_TRUE(window.ipAddressLabel()->isVisible());
    EXPECT_TRUE(window.ipAddressField()->isVisible());
    EXPECT_TRUE(window.portNumberField()->isVisible());
    EXPECT_FALSE(window.portNameList()->isVisible());
    EXPECT_FALSE(window.baudRateLabel()->isVisible());
    choose(window.communicationTypeList(), "Serial");
    EXPECT_TRUE(window.portNameLabel()->isVisible());
    EXPECT_TRUE(window.baudRateList()->isVisible());
    EXPECT_FALSE(window.ipAddressField()->isVisible());
    EXPECT_FALSE(window.portNumberLabel()->isVisible());
}

TEST_F(MainWindowTest, SoftwareTypeFillsTheCommandListAndPortNumber) {
    choose(window.softwareTypeList(), "Dalen/4");
    // softwareType() is the list index: Dalen/4 is item 5 and Modbus item 3.
    EXPECT_EQ(window.softwareType(), 5);
    EXPECT_TRUE(window.commandList()->isEnabled());
    EXPECT_EQ(window.commandList()->count(), 53);
    EXPECT_EQ(window.commandList()->currentIndex(), -1);
    EXPECT_EQ(window.commandList()->itemText(0), "Cmd 10 - Get Totals");
    // Picking a type sets its port number, 9999 here and 502 for Modbus.
    EXPECT_EQ(window.portNumberField()->text(), "9999");
    EXPECT_EQ(window.commandCode(), -1);

    // A type without a command list leaves the type, the list and the port number in force.
    choose(window.commandList(), "Cmd 50 - Get Software Version");
    // (Arcus-X Software) has no command list, so choosing it keeps type 5, the 53 commands, port
    // 9999 and the chosen command 0x50.
    choose(window.softwareTypeList(), "(Arcus-X Software)");
    EXPECT_EQ(window.softwareType(), 5);
    EXPECT_EQ(window.commandList()->count(), 53);
    EXPECT_EQ(window.portNumberField()->text(), "9999");
    EXPECT_EQ(window.commandCode(), 0x50);

    choose(window.softwareTypeList(), "Modbus");
    EXPECT_EQ(window.softwareType(), 3);
    EXPECT_EQ(window.portNumberField()->text(), "502");
    EXPECT_EQ(itemsOf(window.commandList()).first(), "Function Code 02 - Read Discrete Inputs");
    choose(window.commandList(), "Function Code 10 - Write Multiple Holding Registers");
    // commandCode() is the code of the chosen item, 0x10 for Function Code 10, and that item sets
    // the entry labels.
    EXPECT_EQ(window.commandCode(), 0x10);
    EXPECT_EQ(window.formView()->entryLabel(1)->text(), "First Reg");
    EXPECT_EQ(window.formView()->entryLabel(2)->text(), "Values");
}

TEST_F(MainWindowTest, CommandChoiceRendersItsLayoutAndSoftwareTypeChangeResetsIt) {
    window.show();
    CommandFormView* form = window.formView();
    choose(window.softwareTypeList(), "Dalen/4");
    choose(window.commandList(), "Cmd 13 - Set Settings");
    const QStringList kinds = {"Regrind", "Natural", "Color", "Additive"};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(form->choice(n)->isVisible());
        // Cmd 13 shows its four component-type choices fixed to their kinds and disabled.
        EXPECT_FALSE(form->choice(n)->isEnabled());
        EXPECT_EQ(form->choice(n)->currentText(), kinds[n - 1]);
        EXPECT_EQ(form->choiceLabel(n)->text(), "Comp. Type");
        EXPECT_EQ(form->entryLabel(n)->text(), "Comp. Setting");
    }
    EXPECT_FALSE(form->choice(5)->isVisible());
    EXPECT_EQ(form->entryLabel(13)->text(), "Recipe");
    EXPECT_EQ(form->entryLabel(15)->text(), "Operator");
    EXPECT_TRUE(form->entry(15)->isVisible());

    // What the user types goes into the model that the encoder reads.
    form->entry(13)->setText("PET-7");
    // window.form() is the model behind the view, and typed text appears there at once.
    EXPECT_EQ(window.form().entry(13).text, "PET-7");

    // A new software type deselects the command and hides and empties all 15 rows.
    choose(window.softwareTypeList(), "Dalen/12");
    EXPECT_EQ(window.commandCode(), -1);
    EXPECT_EQ(window.commandList()->currentIndex(), -1);
    for (int n = 1; n <= 15; ++n) {
        EXPECT_FALSE(form->choice(n)->isVisible());
        EXPECT_FALSE(form->entry(n)->isVisible());
        EXPECT_TRUE(form->entry(n)->text().isEmpty());
    }

    choose(window.commandList(), "Cmd 5F - Set Totals");
    EXPECT_EQ(form->entryLabel(13)->text(), "Comp C Total");
    form->entry(13)->setText("99");
    // Switching commands also clears entry 13 in the model, so the 99 typed for Set Totals does
    // not carry over.
    choose(window.commandList(), "Cmd 19 - Remote Pause");
    EXPECT_FALSE(form->entry(13)->isVisible());
    EXPECT_TRUE(window.form().entry(13).text.empty());
    EXPECT_EQ(form->choice(1)->currentText(), "Pause");
    choose(form->choice(1), "Resume");
    // Resume is stored as index 0 in the model, although Pause is shown when the command opens.
    EXPECT_EQ(window.form().choice(1).selected, 0);

    choose(window.commandList(), "Cmd 51 - Set Date and Time");
    // Set Date and Time fills its fields from the fixed clock set in the fixture.
    EXPECT_EQ(form->choice(1)->currentText(), "Friday");
    EXPECT_EQ(form->entry(1)->text(), "31");
    EXPECT_EQ(form->entry(6)->text(), "7");

    choose(window.commandList(), "Cmd 3E - Set IP mode");
    // The address entries lie over choices 2-4 and show their labels there.
    EXPECT_TRUE(form->address(1)->isVisible());
    EXPECT_EQ(form->choiceLabel(2)->text(), "Static IP ADDR");
    EXPECT_EQ(form->choiceLabel(4)->text(), "Default Gateway");
    // The first address entry shares its top edge with choice label 2.
    EXPECT_EQ(form->address(1)->geometry().top(), form->choiceLabel(2)->geometry().top());
    form->address(2)->setText("255.255.255.0");
    choose(window.commandList(), "Cmd 19 - Remote Pause");
    EXPECT_FALSE(form->address(2)->isVisible());
    EXPECT_FALSE(form->choiceLabel(2)->isVisible());
    choose(window.commandList(), "Cmd 3E - Set IP mode");
    EXPECT_EQ(form->address(2)->text(), "255.255.255.0");

    // Get Parameter on Dalen/TS offers 53 + 192 items.
    choose(window.softwareTypeList(), "Dalen/TS");
    choose(window.commandList(), "Cmd 45 - Get Parameter");
    EXPECT_EQ(form->choice(1)->count(), 245);
    EXPECT_EQ(form->choice(1)->itemText(244), "C-CN2");
}

TEST_F(MainWindowTest, SendChecksRunInOrderAndLeaveTheLogUntouched) {
    BoxAnswerer boxes;
    // Without a link, whatever else is missing, also with Ethernet chosen.
    window.sendButton()->click();  // disabled: nothing happens
    window.send();
    choose(window.communicationTypeList(), "Ethernet");
    window.send();
    ASSERT_TRUE(waitFor([&] { return boxes.boxes.size() == 2; }));

    TcpPeer peer;
    openTcp(peer.port());
    ASSERT_TRUE(window.link().isTcpOpen());
    window.send();  // no software type
    choose(window.softwareTypeList(), "Dalen/4");
    // Device IDs must lie from 1 to 255: 0, 256 and an empty field each give the invalid-ID box,
    // and 255 passes.
    for (const char* id : {"0", "256", ""}) {
        window.deviceIdField()->setText(id);
        window.send();
    }
    window.deviceIdField()->setText("255");
    window.send();  // no command

    // One box per send, in check order: link, software type, device ID, command.
    const std::vector<QString> expected = {
        "A serial port must be opened first.",     "A serial port must be opened first.",
        "A software type must be selected first.", "The specified device ID is not valid!",
        "The specified device ID is not valid!",   "The specified device ID is not valid!",
        "A command must be selected first."};
    ASSERT_EQ(boxes.boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(boxes.boxes[i].text, expected[i]);
        EXPECT_EQ(boxes.boxes[i].caption, "Error");
        EXPECT_EQ(boxes.boxes[i].icon, QMessageBox::NoIcon);
    }
    // No failed check opens the log window, posts a run or adds a view row.
    QApplication::processEvents();
    EXPECT_TRUE(window.logWindow()->isHidden());
    EXPECT_EQ(window.logWindow()->runsHandled(), 0);
    EXPECT_EQ(window.logWindow()->model().rows().viewSize(), 0u);
}

TEST_F(MainWindowTest, FailedOpensShowTheirBoxesAndLeaveTheLinkClosed) {
    BoxAnswerer boxes;
    // An empty port name fails before any open is tried, and a path that does not exist fails in
    // the open.
    window.portNameList()->setEditText("");
    window.openButton()->click();
    window.portNameList()->setEditText("/nonexistent/ttyX");
    window.openButton()->click();
    // A port with no listener gives the network box, the only one here with a Critical icon.
    openTcp(testing::closedPort());
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].text, "Please select a valid COM port.");
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.boxes[1].text, "Unable to open COM port.");
    EXPECT_EQ(boxes.boxes[1].caption, "Error");
    EXPECT_EQ(boxes.boxes[2].text,
              "Unable to connect to the specified IP address.\n"
              "Please check your connections and settings.");
    EXPECT_EQ(boxes.boxes[2].caption, "Network Error");
    EXPECT_EQ(boxes.boxes[2].icon, QMessageBox::Critical);
    // Each failure leaves the buttons and fields enabled as for a closed link.
    expectEnabling({true, false, false, false, "Start", true});
}

TEST_F(MainWindowTest, EnablingFollowsOpenStartStopAndClose) {
    TcpPeer peer;
    openTcp(peer.port());
    ASSERT_TRUE(window.link().isTcpOpen());
    // An open link disables Open and the medium fields and enables Close, Send and Start.
    expectEnabling({false, true, true, true, "Start", false});

    window.startButton()->click();
    EXPECT_TRUE(window.autoResendRunning());
    // While auto resend runs, Start reads Stop and is the only button enabled.
    expectEnabling({false, false, false, true, "Stop", false});
    // An empty interval runs at the timer's minimum.
    EXPECT_TRUE(window.resendTimer()->isActive());
    // An empty interval gives a repeating timer of 10 ms.
    EXPECT_EQ(window.resendTimer()->interval(), 10);
    EXPECT_FALSE(window.resendTimer()->isSingleShot());
    // Clicking again stops the timer and restores the open-link enabling.
    window.startButton()->click();
    EXPECT_FALSE(window.resendTimer()->isActive());
    expectEnabling({false, true, true, true, "Start", false});

    window.intervalField()->setText("250");
    window.startButton()->click();
    // The typed 250 becomes the timer interval in ms.
    EXPECT_EQ(window.resendTimer()->interval(), 250);
    window.startButton()->click();

    window.closeButton()->click();
    EXPECT_FALSE(window.link().isTcpOpen());
    expectEnabling({true, false, false, false, "Start", true});
}

TEST_F(MainWindowTest, SerialOpenTakesADevicePathAndCloseReenablesTheSerialFields) {
    int master = -1, slave = -1;
    char name[256] = {};
    // openpty gives a pseudo-terminal pair whose slave path serves as a serial device the window
    // can open.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    window.show();
    window.baudRateList()->setEditText("9600");
    window.portNameList()->setEditText(name);
    window.openButton()->click();
    EXPECT_TRUE(window.link().isSerialOpen());
    expectEnabling({false, true, true, true, "Start", false});
    // After Close the serial fields are editable again, and with Serial still chosen the Ethernet
    // fields stay hidden.
    window.closeButton()->click();
    EXPECT_FALSE(window.link().isSerialOpen());
    EXPECT_TRUE(window.portNameList()->isEnabled());
    EXPECT_TRUE(window.baudRateList()->isEnabled());
    EXPECT_FALSE(window.ipAddressField()->isVisible());
    ::close(slave);
    ::close(master);
}

TEST_F(MainWindowTest, ClosingTheWindowHidesTheLogWindowAndClosesTheLink) {
    TcpPeer peer;
    openTcp(peer.port());
    ASSERT_TRUE(window.link().isTcpOpen());
    window.show();
    window.logWindow()->show();
    // Closing the main window also hides the log window and closes the TCP link.
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.logWindow()->isHidden());
    EXPECT_FALSE(window.link().isTcpOpen());
}

TEST_F(MainWindowTest, TabWalksTheFormTopToBottomSkippingHiddenAndDisabledFields) {
    window.show();
    // Makes the window active so that keyboard focus and Tab reach its widgets.
    QApplication::setActiveWindow(&window);
    choose(window.communicationTypeList(), "Ethernet");
    choose(window.softwareTypeList(), "Dalen/4");
    choose(window.commandList(), "Cmd 19 - Remote Pause");
    const IpAddressEdit* ip = window.ipAddressField();
    // With Ethernet chosen the port and baud lists are hidden, and Close, Send and Start are
    // disabled without a link. Each IP octet box is its own stop, Remote Pause adds choice 1, and
    // Tab then wraps to the device ID.
    const std::vector<QWidget*> chain = {window.deviceIdField(),
                                         window.softwareTypeList(),
                                         window.communicationTypeList(),
                                         ip->octetBox(0),
                                         ip->octetBox(1),
                                         ip->octetBox(2),
                                         ip->octetBox(3),
                                         window.portNumberField(),
                                         window.openButton(),
                                         window.commandList(),
                                         window.clearOnSendBox(),
                                         window.intervalField(),
                                         window.formView()->choice(1),
                                         window.deviceIdField()};
    chain.front()->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == chain.front(); }, 1000));
    for (std::size_t i = 1; i < chain.size(); ++i) {
        // Each Tab starts from whichever widget has focus, and the message names the widget that
        // took focus instead.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), chain[i])
            << "step " << i << ": "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "none");
    }
}

TEST_F(MainWindowTest, TheLogWindowFirstShowsAtTheMainWindowsTopRightCorner) {
    // A window manager places the main window after start-up placed the log window.
    window.show();
    // placeLogWindow runs before the move, so the log window must take its corner from where the
    // main window is at first show.
    window.placeLogWindow();
    window.move(120, 80);
    TcpPeer peer;
    openTcp(peer.port());
    ASSERT_TRUE(window.link().isTcpOpen());
    // The peer accepts and then closes the connection, so the exchange fails and shows a box,
    // which the test waits for.
    ASSERT_TRUE(peer.acceptAndClose());
    choose(window.softwareTypeList(), "Dalen/4");
    choose(window.commandList(), "Cmd 50 - Get Software Version");
    BoxAnswerer boxes;
    CommandLogWindow* log = window.logWindow();
    const QSize size = log->size();
    window.send();
    EXPECT_TRUE(log->isVisible());
    // The corner lies one pixel right of the main window's frame at its top, and the log window
    // keeps its size.
    const QPoint corner(window.frameGeometry().right() + 1, window.frameGeometry().top());
    EXPECT_EQ(log->pos(), corner);
    EXPECT_EQ(log->size(), size);
    ASSERT_TRUE(waitFor([&] { return log->runsHandled() == 1 && !boxes.boxes.empty(); }));

    // Shown once, it keeps its own place.
    log->close();
    window.move(300, 200);
    window.send();
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->pos(), corner);
    ASSERT_TRUE(waitFor([&] { return log->runsHandled() == 2 && boxes.boxes.size() == 2; }));
}

TEST(PortComboBox, ReadsThePortsAgainWhenTheListOpensAndKeepsTypedText) {
    int calls = 0;
    std::vector<std::string> ports = {"COM1", "COM2"};
    // Counts lister calls: one for refresh and one more each time the list opens.
    PortComboBox box(nullptr, [&] {
        ++calls;
        return ports;
    });
    box.refresh();
    box.setCurrentIndex(1);
    ports = {"/dev/serial/by-id/usb-New", "COM1", "COM2"};
    box.showPopup();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(box.count(), 3);
    // The selection follows its text: COM2 moves from index 1 to 2 when a new port appears first.
    EXPECT_EQ(box.currentText(), "COM2");
    EXPECT_EQ(box.currentIndex(), 2);
    box.hidePopup();
    box.setEditText("/dev/ttyUSB7");
    box.showPopup();
    // Reopening the list keeps typed text that is not among the items.
    EXPECT_EQ(box.currentText(), "/dev/ttyUSB7");
    box.hidePopup();
}

TEST_F(MainWindowTest, AFailureBoxLetsAutoResendRunsGoOnButShowsNoSecondBox) {
    // A peer that closes every connection: the first exchange fails and shows its box; the ticks
    // inside the box run further exchanges, which log their rows without stacking boxes.
    TcpPeer peer;
    openTcp(peer.port());
    ASSERT_TRUE(window.link().isTcpOpen());
    ASSERT_TRUE(peer.acceptAndClose());
    choose(window.softwareTypeList(), "Dalen/4");
    choose(window.commandList(), "Cmd 50 - Get Software Version");
    BoxAnswerer boxes(300);
    // A 20 ms interval lets several ticks fall due while the first failure box is open.
    window.intervalField()->setText("20");
    window.startButton()->click();
    ASSERT_TRUE(waitFor([&] { return !boxes.boxes.empty(); }));
    // Stops auto resend, then waits until no modal box remains before counting.
    window.startButton()->click();
    ASSERT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; }));
    QApplication::processEvents();

    const int runs = window.logWindow()->runsHandled();
    EXPECT_GE(runs, 3);
    // Runs go on inside the open box, but no second box opens on top of it.
    EXPECT_EQ(boxes.mostOpenAtOnce, 1);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    // Which of the two captions appears can vary, so both are accepted.
    EXPECT_TRUE(boxes.boxes[0].caption == "Connection Error" ||
                boxes.boxes[0].caption == "SOCKET ERROR")
        << boxes.boxes[0].caption.toStdString();
    const LogRows& rows = window.logWindow()->model().rows();
    int receiving = 0;
    for (std::size_t i = 0; i < rows.viewSize(); ++i)
        if (rows.viewAction(i) == "Receiving...") ++receiving;
    // Each run logs one Receiving... view row and, with no reply, counts as one timeout.
    EXPECT_EQ(receiving, runs);
    EXPECT_EQ(window.logWindow()->statistics().timeouts(), static_cast<std::size_t>(runs));
}

}  // namespace
}  // namespace ostrel::ui
