#include "tester/ui/log_values.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>

#include "tester/protocol/values_csv.h"
#include "tester/ui/plot_window.h"

namespace ostrel::ui {

LogValues::LogValues(QWidget* logWindow) : QObject(logWindow), logWindow_(logWindow) {}

LogValues::~LogValues() {
    delete plot_.data();
}

void LogValues::record(const RunRequest& run, const RunOutcome& outcome, std::int64_t startedMs,
                       std::size_t firstRow, const ValueCollector& collector) {
    const std::size_t index = table_.add(runHeader(run, outcome, startedMs), collector.values());
    const std::pair<std::size_t, std::size_t> entry{firstRow, index};
    firstRows_.insert(std::upper_bound(firstRows_.begin(), firstRows_.end(), entry), entry);
    if (plot_) plot_->addRun(table_, index);
}

void LogValues::clear() {
    table_.clear();
    firstRows_.clear();
}

LogValues::RowTarget LogValues::targetOf(std::size_t row) const {
    RowTarget target;
    // The last run starting at or before the row holds it.
    const auto after = std::upper_bound(
        firstRows_.begin(), firstRows_.end(), row,
        [](std::size_t r, const std::pair<std::size_t, std::size_t>& e) { return r < e.first; });
    if (after == firstRows_.begin()) return target;
    const auto [first, run] = *(after - 1);
    target.run = run;
    if (const auto column = table_.columnAtRow(run, row - first)) {
        const RunTable::Cell* cell = table_.find(run, *column);
        if (cell && plotLevel(table_, *cell)) target.column = column;
    }
    return target;
}

PlotWindow* LogValues::plotWindow() {
    if (!plot_) {
        // A window of its own (no owner): it may stay open beside both others.
        plot_ = new PlotWindow(nullptr);
        plot_->setAttribute(Qt::WA_DeleteOnClose, false);
        // Below the main window, beside the log window: all three stay in view.
        if (QWidget* owner = logWindow_->parentWidget())
            plot_->move(owner->frameGeometry().bottomLeft() + QPoint(0, 1));
    }
    return plot_;
}

void LogValues::plotSeries(std::size_t run, const std::string& label) {
    PlotWindow* plot = plotWindow();
    const std::size_t before = plot->seriesCount();
    const int series = plot->plot(table_.header(run).command, label);
    // A new series starts with the chosen run and takes every run of its command logged since, so
    // that the line does not bridge the time between the chosen run and the plot's opening.
    if (plot->seriesCount() > before) {
        for (std::size_t r = run; r < table_.runCount(); ++r) plot->addRun(table_, r, series);
    }
    plot->show();
    plot->raise();
}

void LogValues::plotValue(const RowTarget& target) {
    if (target.run && target.column) plotSeries(*target.run, table_.columnLabel(*target.column));
}

void LogValues::plotRoundTrip(const RowTarget& target) {
    if (target.run) plotSeries(*target.run, {});
}

bool LogValues::exportTo(const QString& path, QString* reason) const {
    std::string error;
    if (writeValuesCsv(QFile::encodeName(path).toStdString(), table_, error)) return true;
    if (reason) *reason = QString::fromStdString(error);
    return false;
}

void LogValues::chooseExportFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path =
        QFileDialog::getSaveFileName(logWindow_, QStringLiteral("Export Values"),
                                     folder + QStringLiteral("/Ostrel Tester values.csv"),
                                     QStringLiteral("CSV file (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    QString reason;
    if (!exportTo(path, &reason)) {
        QMessageBox::warning(
            logWindow_, QStringLiteral("Error"),
            QStringLiteral("Unable to write the values to %1.\n%2").arg(path, reason));
    }
}

}  // namespace ostrel::ui
