// The "Command Log" window: the log view, the run-transaction requests that Send posts, the
// "Export Log..." context menu, and a status line with the response-time statistics of the runs
// since the log was last cleared.
//
// Error model: the export fails quietly (exportLog returns false, nothing is shown).
// Thread rules: the user-interface thread only. A run may show a modal box that lets further
// posted runs execute inside it; the model accepts their rows.
#pragma once

#include <QWidget>
#include <functional>

#include "tester/capture/capture_recorder.h"
#include "tester/protocol/run_statistics.h"
#include "tester/protocol/transaction.h"
#include "tester/ui/log_model.h"
#include "tester/ui/log_values.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTableView;

namespace ostrel::ui {

class CommandLogWindow : public QWidget {
    Q_OBJECT
public:
    // Runs one request against the owner's link, writing into the sink.
    using Runner = std::function<RunOutcome(const RunRequest&, LogSink&)>;

    static constexpr int kActionColumnWidth = 150;
    static constexpr int kDataColumnMargin = 155;        // data column = client width - this
    static constexpr int kInitialDataColumnWidth = 244;  // at least; see initialDataColumnWidth

    // A tool window owned by `owner`, created hidden.
    explicit CommandLogWindow(QWidget* owner);

    void setRunner(Runner runner) { runner_ = std::move(runner); }

    // Queues the run behind everything already in the event queue; the request travels inside it.
    void postRun(RunRequest run);
    // Removes every row and forgets the statistics.
    void clearLog();
    // Appends the in-memory log to "Ostrel Tester.log" in the documents folder. Quiet on failure.
    bool exportLog();
    // The export file, or empty when the system names no documents folder.
    static QString exportPath();
    // The runs' exchanges since the log was last cleared, for "Export Capture...".
    capture::CaptureRecorder& capture() { return capture_; }
    // Writes them as a pcapng file for Wireshark, replacing the file whole; false, with the reason
    // naming the file, when it cannot be written or its name is refused.
    bool exportCapture(const QString& path, QString* reason = nullptr);

    LogModel& model() { return *model_; }
    QTableView* view() const { return view_; }
    QLabel* statusLine() const { return status_; }
    QMenu* contextMenu() const { return menu_; }
    QMenuBar* menuBar() const { return menuBar_; }
    // The decoded values of the runs, the plot they feed and their CSV export.
    LogValues& values() { return *values_; }
    // Fills the context menu for view row `row` (-1: no row) as a right click there would.
    void prepareContextMenu(int row);
    const RunStatistics& statistics() const { return statistics_; }
    // The data column's width at start-up: 244 pixels, or wider when the view's font needs more
    // for a whole hex dump row (16 bytes).
    int initialDataColumnWidth() const;
    // Runs handled so far, nested ones included.
    int runsHandled() const { return runsHandled_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void handleRun(const RunRequest& run);
    int selectedRow() const;
    void showStatistics();
    void fitDataColumn();

    LogModel* model_;
    QTableView* view_;
    QLabel* status_;
    QMenu* menu_;
    QMenuBar* menuBar_;
    LogValues* values_;
    QAction* plotValue_;
    QAction* plotRoundTrip_;
    LogValues::RowTarget menuTarget_;
    Runner runner_;
    capture::CaptureRecorder capture_;
    RunStatistics statistics_;
    int runsHandled_ = 0;
};

}  // namespace ostrel::ui
