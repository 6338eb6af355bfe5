// The window against ostrel-sim on 127.0.0.1: exchanges in the log, export, auto resend.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "tester/ui/command_form_view.h"
#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"
#include "tester/ui/tests/ui_test_support.h"

namespace ostrel::ui {
namespace {

using ov::testing::Sim;
using testing::BoxAnswerer;
using testing::choose;
using testing::waitFor;

// Each test owns a MainWindow and a simulator process. The simulator starts only in connectTo, so
// a test calls that first.
class ExchangeTest : public ov::testing::SimTest<Sim::Ostrel> {
protected:
    // Starts the simulator, opens the window's TCP link to it and picks the type and command.
    void connectTo(const std::vector<std::string>& simArguments, const QString& type,
                   const QString& command) {
        // An ASSERT in a void helper returns from the helper alone, which is why every test checks
        // IsSkipped() or HasFatalFailure() right after connectTo.
        ASSERT_TRUE(sim_.start(Sim::Ostrel, simArguments));
        choose(window.softwareTypeList(), type);
        choose(window.communicationTypeList(), "Ethernet");
        window.ipAddressField()->setText("127.0.0.1");
        window.portNumberField()->setText(QString::number(sim_.port()));
        window.openButton()->click();
        ASSERT_TRUE(window.link().isTcpOpen());
        choose(window.commandList(), command);
    }

    // Sends once and waits for the run to finish.
    void sendAndWait() {
        const int before = window.logWindow()->runsHandled();
        window.sendButton()->click();
        // Completion is counted in runsHandled. The extra processEvents pass handles events queued
        // as the run ended before the caller inspects the window.
        ASSERT_TRUE(waitFor([&] { return window.logWindow()->runsHandled() == before + 1; }));
        QApplication::processEvents();
    }

    // Reads the action column of the log model's view rows, turning each UTF-8 byte range into a
    // QString.
    QStringList actions() const {
        QStringList list;
        const LogRows& rows = window.logWindow()->model().rows();
        for (std::size_t i = 0; i < rows.viewSize(); ++i)
            list << QString::fromUtf8(rows.viewAction(i).data(), rows.viewAction(i).size());
        return list;
    }
    QString dataOf(const QString& action) const {
        const LogRows& rows = window.logWindow()->model().rows();
        for (std::size_t i = 0; i < rows.viewSize(); ++i)
            if (QString::fromUtf8(rows.viewAction(i).data(), rows.viewAction(i).size()) == action)
                return QString::fromUtf8(rows.viewData(i).data(), rows.viewData(i).size());
        return "<none>";
    }

    MainWindow window;
    ov::testing::SimProcess sim_;
};

TEST_F(ExchangeTest, AnOstrelExchangeAppearsInTheLogWindow) {
    connectTo({"--type", "5"}, "Dalen/4", "Cmd 50 - Get Software Version");
    if (IsSkipped() || HasFatalFailure()) return;
    window.show();
    // The log window is placed before any send and still stays hidden; the first send is what
    // shows it.
    window.placeLogWindow();
    EXPECT_TRUE(window.logWindow()->isHidden());
    sendAndWait();
    CommandLogWindow* log = window.logWindow();
    EXPECT_TRUE(log->isVisible());
    // QRect::right() is the last pixel inside the frame, so the +1 puts the log window just right
    // of the main window, with their tops level.
    EXPECT_EQ(log->pos(), QPoint(window.frameGeometry().right() + 1, window.frameGeometry().top()));

    const QStringList rows = actions();
    // Joining the actions with '|' prints the whole log when too few rows came back.
    ASSERT_GE(rows.size(), 8) << rows.join('|').toStdString();
    EXPECT_EQ(rows[0], "Cmd 50 - Get Software Version");
    EXPECT_EQ(rows[1], "Request Time:");
    EXPECT_EQ(rows[2], "Sending Command...");
    EXPECT_EQ(dataOf("Sending Command..."), "3 Bytes");
    EXPECT_EQ(rows[3], "");  // the request's hex dump
    EXPECT_EQ(rows[4], "Receiving...");
    EXPECT_TRUE(dataOf("Receiving...").endsWith(" Bytes"));
    EXPECT_TRUE(rows.contains("Elapsed Time..."));
    EXPECT_EQ(dataOf("Checksum..."), "Passed");
    // Decoded rows follow the check.
    EXPECT_GT(rows.size(), rows.indexOf("Checksum...") + 1);
    // The model's row count matches the view rows that actions() read.
    EXPECT_EQ(log->model().rowCount(), rows.size());
    EXPECT_EQ(log->statistics().replies(), 1u);
    EXPECT_EQ(log->statistics().timeouts(), 0u);

    // Closing the log window and sending again shows it with the earlier rows.
    log->close();
    EXPECT_TRUE(log->isHidden());
    sendAndWait();
    EXPECT_TRUE(log->isVisible());
    // The rows of the first run are kept, so a second identical exchange doubles the count.
    EXPECT_EQ(log->model().rowCount(), 2 * rows.size());
}

TEST_F(ExchangeTest, ClearOnSendLeavesOnlyTheLastSendInTheExport) {
    testing::ScratchHome home;
    connectTo({"--type", "5"}, "Dalen/4", "Cmd 1D - Get Target Throughput");
    if (IsSkipped() || HasFatalFailure()) return;
    sendAndWait();
    // Checked after the first send, so the second send clears the first run's rows and the export
    // holds one command.
    window.clearOnSendBox()->setChecked(true);
    sendAndWait();
    ASSERT_TRUE(window.logWindow()->exportLog());
    QFile file(home.logFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 6);
    // Splitting on '\n' leaves each line's '\r'. The command line ends in a space because it has
    // no data.
    EXPECT_EQ(lines[0], "Cmd 1D - Get Target Throughput \r");
    EXPECT_TRUE(lines[1].startsWith("Request Time: "));
    EXPECT_EQ(lines[2], "Sending Command... 3 Bytes\r");
    int commands = 0;
    for (const QByteArray& line : lines) {
        // The element after the final '\n' is empty, which this check allows.
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r'));
        EXPECT_FALSE(line.startsWith("Receiving..."));  // a view row, not in the export
        if (line.startsWith("Cmd 1D")) ++commands;
    }
    EXPECT_EQ(commands, 1);
    EXPECT_TRUE(file.fileName().endsWith("/Documents/Ostrel Tester.log"));
}

TEST_F(ExchangeTest, ModbusOverTcpIsDecodedWithoutACrcRow) {
    connectTo({"--type", "3"}, "Modbus", "Function Code 03 - Read Holding Registers");
    if (IsSkipped() || HasFatalFailure()) return;
    // With these two entries set, the reply is expected to decode into the rows for registers
    // 40001 and 40002.
    window.formView()->entry(1)->setText("1");
    window.formView()->entry(2)->setText("2");
    sendAndWait();
    const QStringList rows = actions();
    EXPECT_FALSE(rows.contains("CRC Check...")) << rows.join('|').toStdString();
    EXPECT_TRUE(rows.contains("Register 40001:"));
    EXPECT_TRUE(rows.contains("Register 40002:"));
    // One send uses one Modbus TCP transaction number.
    EXPECT_EQ(window.modbusBuilder().transactionCounter(), 1);
}

TEST_F(ExchangeTest, APeerThatClosesGivesTheConnectionErrorBox) {
    connectTo({"--type", "5", "--close"}, "Dalen/4", "Cmd 50 - Get Software Version");
    if (IsSkipped() || HasFatalFailure()) return;
    // boxes records each message box shown while the answerer exists, with its caption, text and
    // icon.
    BoxAnswerer boxes;
    sendAndWait();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Connection Error");
    EXPECT_EQ(boxes.boxes[0].text, "Error: Connection closed by remote host.");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    // The failed exchange is also written into the log's Receiving row.
    EXPECT_EQ(dataOf("Receiving..."), "Timed out while sending command");
}

TEST_F(ExchangeTest, AutoResendRepeatsSendAndTicksDoNotPileUp) {
    connectTo({"--type", "5"}, "Dalen/4", "Cmd 35 - Get Status");
    if (IsSkipped() || HasFatalFailure()) return;
    // Auto resend every 10 ms. The same button stops it again later.
    window.intervalField()->setText("10");
    window.startButton()->click();
    ASSERT_TRUE(waitFor([&] { return window.logWindow()->runsHandled() >= 10; }));

    // The thread is busy for 300 ms, as during a slow exchange: 30 periods pass, one tick waits.
    const int before = window.logWindow()->runsHandled();
    // Sleeping blocks the event loop, so about 30 periods fall due; three event passes may add at
    // most two runs, which shows missed ticks are not queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_LE(window.logWindow()->runsHandled() - before, 2);

    // A second click stops auto resend and enables Send and Close again.
    window.startButton()->click();
    EXPECT_FALSE(window.autoResendRunning());
    EXPECT_TRUE(window.sendButton()->isEnabled());
    EXPECT_TRUE(window.closeButton()->isEnabled());
    QApplication::processEvents();
    const int stopped = window.logWindow()->runsHandled();
    // 60 ms spans six periods; an unchanged count shows no tick fired after the stop, and no run
    // in the test timed out.
    QTest::qWait(60);
    EXPECT_EQ(window.logWindow()->runsHandled(), stopped);
    EXPECT_EQ(window.logWindow()->statistics().timeouts(), 0u);
}

}  // namespace
}  // namespace ostrel::ui
