/*
 * The Command Log tool window, which holds a table view over a LogModel, a status line of
 * round-trip statistics, and the same export and plot commands in both a context menu and a menu
 * bar. postRun queues each run onto this window's event loop. handleRun then runs the runner with
 * a ValueCollector writing into the model. It hands the outcome and the run's first view row to
 * LogValues and RunStatistics, then flushes the model and scrolls to the end. clearLog empties the
 * model, capture, values and statistics together. Each resize refits the data column to the window
 * width.
 */
#include "tester/ui/command_log_window.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace ostrel::ui {

// Every part is parented to the window, so Qt deletes them with it; Qt::Tool keeps the window a
// tool window of its owner.
CommandLogWindow::CommandLogWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool),
      model_(new LogModel(this)),
      view_(new QTableView(this)),
      status_(new QLabel(this)),
      menu_(new QMenu(this)),
      menuBar_(new QMenuBar(this)),
      values_(new LogValues(this)) {
    setWindowTitle(QStringLiteral("Command Log"));
    // Send shows the window; the focus stays with the form the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    view_->setModel(model_);
    view_->setAccessibleName(QStringLiteral("Command Log"));
    view_->setShowGrid(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->horizontalHeader()->hide();
    view_->verticalHeader()->hide();
    // Fixed row heights keep the view cheap with millions of rows.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are four pixels taller than a line of the view's font.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->setColumnWidth(0, kActionColumnWidth);
    view_->setColumnWidth(1, initialDataColumnWidth());
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The columns always fit the window (data column = client width - 155), so a horizontal
    // scroll bar would only ever scroll over the few pixels that the vertical one covers.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    status_->setWordWrap(true);
    status_->setContentsMargins(4, 2, 4, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(menuBar_);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(status_);

    menu_->addAction(QStringLiteral("Export Log..."), this, [this] { exportLog(); });
    // Starts the dialog in the folder of the log export path, or in a folder relative to the
    // working directory when exportPath is empty; cancelling gives an empty path and writes
    // nothing.
    const auto chooseCaptureFile = [this] {
        const QString folder = QFileInfo(exportPath()).absolutePath();
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export Capture"),
                                         folder + QStringLiteral("/Ostrel Tester.pcapng"),
                                         QStringLiteral("Wireshark captures (*.pcapng)"));
        // Unlike the log export, the user chose this file: say when it could not be written.
        QString reason;
        if (!path.isEmpty() && !exportCapture(path, &reason)) {
            QMessageBox::warning(
                this, QStringLiteral("Error"),
                QStringLiteral("Unable to write the capture file.\n%1").arg(reason));
        }
    };
    menu_->addAction(QStringLiteral("Export Capture..."), this, chooseCaptureFile);
    menu_->addAction(QStringLiteral("Export Values..."), values_, &LogValues::chooseExportFile);
    menu_->addSeparator();
    // Both actions are kept so that prepareContextMenu can enable them for the clicked row.
    plotValue_ = menu_->addAction(QStringLiteral("Plot Value"), this,
                                  [this] { values_->plotValue(menuTarget_); });
    plotRoundTrip_ = menu_->addAction(QStringLiteral("Plot Round Trip"), this,
                                      [this] { values_->plotRoundTrip(menuTarget_); });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // rowAt gives -1 below the last row, which prepareContextMenu turns into an empty target
        // with both plot actions disabled.
        prepareContextMenu(view_->rowAt(at.y()));
        // QMenu follows the layout direction, which is how the system drops its menus.
        menu_->popup(view_->viewport()->mapToGlobal(at));
    });
    // The status line below the view is part of the window too: the menu comes there as well.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A click on the status line has no row, so both plot actions come up disabled.
        prepareContextMenu(-1);
        menu_->popup(mapToGlobal(at));
    });
    // The same commands in a menu bar, where screen readers and the keyboard reach them.
    QMenu* logMenu = menuBar_->addMenu(QStringLiteral("&Log"));
    logMenu->addAction(QStringLiteral("Export Log..."), this, [this] { exportLog(); });
    logMenu->addAction(QStringLiteral("Export Capture..."), this, chooseCaptureFile);
    logMenu->addAction(QStringLiteral("Export Values..."), values_, &LogValues::chooseExportFile);
    logMenu->addSeparator();
    // The menu bar acts on the view's current row rather than a clicked one, and its plot actions
    // are not enabled or disabled beforehand.
    logMenu->addAction(QStringLiteral("Plot Value"), this, [this] {
        values_->plotValue(values_->targetOf(static_cast<std::size_t>(selectedRow())));
    });
    logMenu->addAction(QStringLiteral("Plot Round Trip"), this, [this] {
        values_->plotRoundTrip(values_->targetOf(static_cast<std::size_t>(selectedRow())));
    });

    showStatistics();
    const int height = 480;
    // Width is the data column plus kDataColumnMargin, so the fitDataColumn call on the first
    // resize gives back the initial data column width.
    resize(initialDataColumnWidth() + kDataColumnMargin, height);
}

// For example, if sixteen "00 " measure 384 px and the scroll bar is 15 px wide, hexRow is 384 +
// 12 + 15 = 411. That value is used only when it exceeds kInitialDataColumnWidth.
int CommandLogWindow::initialDataColumnWidth() const {
    // The cell's text margins come on top of the text, and the vertical scroll bar, once there,
    // covers the column's right end.
    const int hexRow = view_->fontMetrics().horizontalAdvance(QStringLiteral("00 ").repeated(16)) +
                       12 + view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return std::max(kInitialDataColumnWidth, hexRow);
}

// Callable from any thread. The run is moved into the lambda, and handleRun runs later in the
// event loop of this window's thread, one queued run at a time.
void CommandLogWindow::postRun(RunRequest run) {
    QMetaObject::invokeMethod(
        this, [this, run = std::move(run)] { handleRun(run); }, Qt::QueuedConnection);
}

void CommandLogWindow::prepareContextMenu(int row) {
    // A run on the row enables Plot Round Trip, and a value column enables Plot Value.
    menuTarget_ =
        row >= 0 ? values_->targetOf(static_cast<std::size_t>(row)) : LogValues::RowTarget{};
    plotValue_->setEnabled(menuTarget_.column.has_value());
    plotRoundTrip_->setEnabled(menuTarget_.run.has_value());
}

int CommandLogWindow::selectedRow() const {
    const QModelIndex current = view_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CommandLogWindow::handleRun(const RunRequest& run) {
    // The count rises even when no runner is set; the benchmarks read it through runsHandled().
    ++runsHandled_;
    if (runner_) {
        // The view size before the run is where its first row will land, which LogValues needs to
        // match the run's rows to its values.
        const std::size_t firstRow = model_->rows().viewSize();
        const std::int64_t started = wallClockMs();
        ValueCollector collector(*model_);
        const RunOutcome outcome = runner_(run, collector);
        values_->record(run, outcome, started, firstRow, collector);
        statistics_.add(outcome);
        showStatistics();
    }
    // The flush and the scroll happen whether or not a runner handled the run.
    model_->flush();
    view_->scrollToBottom();
}

void CommandLogWindow::clearLog() {
    model_->clear();
    capture_.clear();
    values_->clear();
    statistics_.clear();
    showStatistics();
}

QString CommandLogWindow::exportPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a documents folder, exportLog gets an empty path and reports failure without
    // writing.
    if (folder.isEmpty()) return {};
    return folder + QStringLiteral("/Ostrel Tester.log");
}

bool CommandLogWindow::exportLog() {
    const QString path = exportPath();
    if (path.isEmpty()) return false;
    // A fresh account may have no documents folder yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // encodeName gives the path in the local file system encoding; rows are appended to an
    // existing file, not overwritten.
    return model_->rows().appendTo(QFile::encodeName(path).toStdString());
}

bool CommandLogWindow::exportCapture(const QString& path, QString* reason) {
    std::string error;
    if (capture::writeCapture(capture_, QFile::encodeName(path).toStdString(), error)) return true;
    // The reason is filled only on failure and only when a place for it is given.
    if (reason) *reason = QString::fromStdString(error);
    return false;
}

void CommandLogWindow::showStatistics() {
    const RunStatistics& s = statistics_;
    // snprintf cuts the text at 255 characters, so very large counts shorten the second line
    // rather than overflow the buffer.
    char text[256];
    std::snprintf(text, sizeof text,
                  "Round trips: %zu, timeouts: %zu, failed checks: %zu, NAKs: %zu\n"
                  "min %lld us, mean %lld us, p95 %lld us, max %lld us",
                  s.replies(), s.timeouts(), s.failedChecks(), s.naks(),
                  static_cast<long long>(s.minUs()), static_cast<long long>(s.meanUs()),
                  static_cast<long long>(s.p95Us()), static_cast<long long>(s.maxUs()));
    status_->setText(QString::fromUtf8(text));
}

void CommandLogWindow::fitDataColumn() {
    // Clamped at zero for windows narrower than the margin.
    view_->setColumnWidth(1, std::max(0, width() - kDataColumnMargin));
}

void CommandLogWindow::resizeEvent(QResizeEvent* event) {
    // The base class handles the event first; the column then takes the new width.
    QWidget::resizeEvent(event);
    fitDataColumn();
}

}  // namespace ostrel::ui
