/*
 * Tests the Qt layer over LogRows. LogModel publishes added rows and changed data to views in one
 * batch per event-loop turn. CommandLogWindow is a hidden tool window with a two-column table, a
 * status line of run statistics and an export menu. It takes runs through postRun and executes
 * each one later with the runner given to setRunner, and that runner writes its rows through the
 * LogSink it receives. Because much of this work happens on later turns, the tests drive the loop
 * with processEvents and waitFor.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>

#include "tester/ui/command_log_window.h"
#include "tester/ui/tests/ui_test_support.h"

namespace ostrel::ui {
namespace {

using testing::ScratchHome;
using testing::waitFor;

// Text of one model cell: column 0 holds the action and column 1 the data.
QString cell(const LogModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

TEST(LogModel, ViewsLearnAboutNewRowsOncePerEventLoopTurn) {
    LogModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 1000; ++i) model.addLogRow("row", std::to_string(i));
    model.addViewRow("Receiving...");
    // Added rows stay hidden from views until the event loop runs, so the count is still 0.
    EXPECT_EQ(model.rowCount(), 0);

    QApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 1001);
    // A single rowsInserted covers all 1001 rows, with first 0 and last 1000, instead of one
    // signal per row.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 1000);
    EXPECT_EQ(cell(model, 999, 1), "999");

    // Data of a row the view already shows changes through dataChanged, also batched.
    model.setLastData("7 Bytes");
    // setLastData also waits for the next turn and then emits one dataChanged for row 1000.
    EXPECT_EQ(changed.count(), 0);
    QApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1000);
    EXPECT_EQ(cell(model, 1000, 0), "Receiving...");
    EXPECT_EQ(cell(model, 1000, 1), "7 Bytes");

    model.addLogRow("pending", "");
    // A clear before the turn drops the pending row, so it never reaches the view and the log is
    // empty too.
    model.clear();
    QApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.rows().logSize(), 0u);
}

// The window gets a parent widget so that it can be a tool window owned by that widget.
class LogWindowTest : public ::testing::Test {
protected:
    QWidget owner;
    CommandLogWindow window{&owner};
};

TEST_F(LogWindowTest, IsAHiddenToolWindowWithTheViewSetUpAsTheLogNeedsIt) {
    EXPECT_EQ(window.windowTitle(), "Command Log");
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(window.windowType(), Qt::Tool);
    EXPECT_EQ(window.parentWidget(), &owner);
    QTableView* view = window.view();
    EXPECT_TRUE(view->showGrid());
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(view->horizontalHeader()->isHidden());
    EXPECT_EQ(window.model().columnCount(), 2);
    // The action column stays at 150, the data column takes the rest, and the window is that width
    // plus 155.
    EXPECT_EQ(view->columnWidth(0), 150);
    EXPECT_EQ(view->columnWidth(1), window.initialDataColumnWidth());
    EXPECT_GE(window.initialDataColumnWidth(), 244);
    EXPECT_EQ(window.width(), window.initialDataColumnWidth() + 155);

    window.show();
    // After each resize, column 1 follows the window: 600 gives 445, 300 gives 145 and 420 gives
    // 265, while column 0 stays 150.
    for (int width : {600, 300, 420}) {
        window.resize(width, 300);
        QApplication::processEvents();
        EXPECT_EQ(view->columnWidth(0), 150);
        EXPECT_EQ(view->columnWidth(1), width - 155);
    }
}

TEST_F(LogWindowTest, CloseBoxHidesTheWindowAndKeepsItsRows) {
    // QPointer becomes null if close deletes the window, so alive shows that closing only hides
    // it.
    QPointer<CommandLogWindow> alive(&window);
    window.model().addLogRow("kept", "row");
    window.show();
    EXPECT_TRUE(window.close());
    QApplication::processEvents();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(window.isHidden());
    EXPECT_EQ(window.model().rowCount(), 1);
}

TEST_F(LogWindowTest, ExportLogMenuAppendsTheInMemoryLogToTheDocumentsFolder) {
    ScratchHome home;
    const QList<QAction*> actions = window.contextMenu()->actions();
    ASSERT_GE(actions.size(), 1);  // "Export Log..." first; "Export Capture..." follows
    EXPECT_EQ(actions[0]->text(), "Export Log...");

    // An empty log creates the file and adds nothing.
    actions[0]->trigger();
    ASSERT_TRUE(QFile::exists(home.logFile()));
    EXPECT_EQ(QFileInfo(home.logFile()).size(), 0);

    LogModel& model = window.model();
    model.addLogRow("Elapsed Time...", "1234 us");
    model.addViewRow("Receiving...");
    model.setLastData("Timed out while sending command");
    // The view row and its timeout text stay out of the export, and the two bytes become one hex
    // row with an empty action, hence the leading and trailing spaces.
    model.addHexDumpRows(std::vector<std::uint8_t>{0x01, 0x03});
    // Two exports append the same two lines twice, because exporting does not clear the log.
    actions[0]->trigger();
    actions[0]->trigger();
    QFile file(home.logFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray once = "Elapsed Time... 1234 us\r\n 01 03 \r\n";
    EXPECT_EQ(file.readAll(), once + once);
}

TEST_F(LogWindowTest, RightClickAnywhereInTheWindowPopsUpTheExportMenuThere) {
    window.move(40, 30);
    window.show();
    QApplication::processEvents();
    QMenu* menu = window.contextMenu();
    for (QWidget* target :
         {window.view()->viewport(), static_cast<QWidget*>(window.statusLine())}) {
        const QPoint at(10, 5);
        // Event positions are local to the target, and the menu must appear at the matching global
        // point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        // Waits for the menu to show, and the class name in the message tells which target failed.
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 1000))
            << target->metaObject()->className();
        EXPECT_EQ(menu->pos(), target->mapToGlobal(at));
        // Hides the menu and runs the loop so the next target starts with no popup open.
        menu->hide();
        QApplication::processEvents();
    }
}

TEST_F(LogWindowTest, ExportFailsQuietlyWhenTheFileCannotBeWritten) {
    ScratchHome home;
    // A directory where the file should be: the open fails.
    ASSERT_TRUE(QDir().mkpath(home.logFile()));
    window.model().addLogRow("a", "b");
    testing::BoxAnswerer boxes;
    EXPECT_FALSE(window.exportLog());
    QApplication::processEvents();
    // The failure shows only in the false return: no box appears, and the log keeps its row.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(window.model().rows().logSize(), 1u);
}

TEST_F(LogWindowTest, PostedRunsRunLaterEachWithItsOwnRequest) {
    std::vector<std::vector<std::uint8_t>> seen;
    // The runner stub records each request, logs one row and reports a reply taking request[0] ×
    // 100 µs, so the two runs take 100 and 200.
    window.setRunner([&](const RunRequest& run, LogSink& sink) {
        seen.push_back(run.request);
        sink.addLogRow(run.commandText, "");
        RunOutcome outcome;
        outcome.replied = true;
        outcome.result = 5;
        outcome.elapsedUs = run.request[0] * 100;
        return outcome;
    });
    RunRequest first;
    first.commandText = "first";
    first.request = {1, 0x50};
    RunRequest second = first;
    second.commandText = "second";
    second.request = {2, 0x50};
    window.postRun(first);
    window.postRun(second);
    // postRun only queues, so neither runner call has happened when it returns.
    EXPECT_TRUE(seen.empty());  // Send returns before the exchange
    ASSERT_TRUE(waitFor([&] { return window.runsHandled() == 2; }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::vector<std::uint8_t>{1, 0x50}));
    EXPECT_EQ(seen[1], (std::vector<std::uint8_t>{2, 0x50}));
    EXPECT_EQ(window.model().rowCount(), 2);

    // Replies of 100 and 200 µs give min 100, mean 150 and max 200, and with two samples p95 is
    // the larger one.
    EXPECT_EQ(window.statistics().replies(), 2u);
    EXPECT_EQ(window.statistics().minUs(), 100);
    EXPECT_EQ(window.statistics().maxUs(), 200);
    EXPECT_EQ(window.statusLine()->text(),
              "Round trips: 2, timeouts: 0, failed checks: 0, NAKs: 0\n"
              "min 100 us, mean 150 us, p95 200 us, max 200 us");
    // clearLog also resets the statistics and the status line.
    window.clearLog();
    EXPECT_EQ(window.statistics().runs(), 0u);
    EXPECT_TRUE(window.statusLine()->text().startsWith("Round trips: 0,"));
}

TEST_F(LogWindowTest, ARunInsideAnotherRunsModalLoopAddsItsRowsInBetween) {
    int depth = 0;
    // The outer run opens its own event loop between writing its rows and setting its last data,
    // as a message box would, and the posted inner run executes inside that loop.
    window.setRunner([&](const RunRequest& run, LogSink& sink) {
        ++depth;
        sink.addLogRow(run.commandText, "start");
        sink.addViewRow("Receiving...");
        if (run.commandText == "outer") {
            // What a failure box does: its own event loop, in which a queued run executes.
            RunRequest inner;
            inner.commandText = "inner";
            window.postRun(inner);
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        sink.setLastData(run.commandText + " done");
        --depth;
        RunOutcome outcome;
        outcome.result = 0;
        return outcome;
    });
    RunRequest outer;
    outer.commandText = "outer";
    window.postRun(outer);
    // depth 0 also means the outer runner has returned, not only that both runs were counted.
    ASSERT_TRUE(waitFor([&] { return window.runsHandled() == 2 && depth == 0; }));
    QApplication::processEvents();
    LogModel& model = window.model();
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(cell(model, 0, 0), "outer");
    EXPECT_EQ(cell(model, 1, 1), "");  // the outer run's last row was the inner run's by then
    EXPECT_EQ(cell(model, 2, 0), "inner");
    // Both setLastData calls hit row 3, the inner run's Receiving... row: inner done came first
    // and outer done replaced it.
    EXPECT_EQ(cell(model, 3, 1), "outer done");
    EXPECT_EQ(window.statistics().runs(), 2u);
    // Neither outcome sets replied, so both runs count as timeouts.
    EXPECT_EQ(window.statistics().timeouts(), 2u);
}

}  // namespace
}  // namespace ostrel::ui
