// "Export Capture..." in the log window: the window's runs recorded on its link and written as
// a pcapng file; clearing the log starts a new capture.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"
#include "tester/ui/tests/ui_test_support.h"

namespace ostrel::ui {
namespace {

using ov::testing::Sim;
using ov::testing::SimProcess;
using testing::openToSimulator;
using CaptureExport = ov::testing::SimTest<Sim::Ostrel>;
using testing::waitFor;

TEST_F(CaptureExport, TheLogWindowsRunsBecomeACapture) {
    MainWindow window;
    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--type", "6"}));
    CommandLogWindow* log = window.logWindow();
    QStringList entries;
    for (QAction* action : log->contextMenu()->actions()) entries << action->text();
    EXPECT_TRUE(entries.contains("Export Log..."));
    EXPECT_TRUE(entries.contains("Export Capture..."));

    openToSimulator(window, sim, "Dalen/12", "Cmd 5B - Get Cycle Info");
    if (HasFatalFailure()) return;
    window.sendButton()->click();
    ASSERT_TRUE(waitFor([&] { return log->runsHandled() == 1; }));

    // Five packet exchanges, on the link the window opened, with the chosen software type.
    const capture::CaptureRecorder& recorded = log->capture();
    ASSERT_EQ(recorded.exchanges().size(), 5u);
    EXPECT_EQ(recorded.exchanges()[0].softwareType, 6);
    EXPECT_EQ(recorded.exchanges()[4].request[2], 5);
    ASSERT_EQ(recorded.links().size(), 1u);
    EXPECT_EQ(recorded.links()[0].description(),
              "TCP 127.0.0.1 port " + std::to_string(sim.port()));

    QTemporaryDir dir;
    const QString path = dir.path() + "/session.pcapng";
    ASSERT_TRUE(log->exportCapture(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto expected = recorded.pcapng();
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(expected.data()),
                                static_cast<qsizetype>(expected.size())));
    EXPECT_FALSE(log->exportCapture(dir.path() + "/no such folder/session.pcapng"));

    log->clearLog();
    EXPECT_TRUE(log->capture().exchanges().empty());
}

}  // namespace
}  // namespace ostrel::ui
