// The decoded values behind the command log: the runs' values as a RunTable, which view row shows
// which run and value, the "Plot" window they feed, and "Export Values..." (CSV).
//
// Error model: exportTo returns false, with the reason naming the file, when the file cannot be
// written or its name is refused (a symbolic link, another user's file); the menu command says so
// in a message box. Thread rules: the user-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <optional>

#include "tester/protocol/run_values.h"
#include "tester/protocol/transaction.h"
#include "tester/ui/plot_window.h"

namespace ostrel::ui {

class LogValues : public QObject {
    Q_OBJECT
public:
    explicit LogValues(QWidget* logWindow);
    ~LogValues() override;

    // One run, its first row being view row `firstRow`.
    void record(const RunRequest& run, const RunOutcome& outcome, std::int64_t startedMs,
                std::size_t firstRow, const ValueCollector& collector);
    // Forgets the runs (the plot keeps its points).
    void clear();

    // The run that view row `row` belongs to, and the value column shown there.
    struct RowTarget {
        std::optional<std::size_t> run;
        std::optional<std::size_t> column;  // only for a value that plots (see plotLevel)
    };
    RowTarget targetOf(std::size_t row) const;

    // Adds the series and shows the plot window.
    void plotValue(const RowTarget& target);
    void plotRoundTrip(const RowTarget& target);

    bool exportTo(const QString& path, QString* reason = nullptr) const;
    // Asks for a file name and writes the CSV there.
    void chooseExportFile();

    const RunTable& table() const { return table_; }
    // The plot window, created on first use.
    PlotWindow* plotWindow();
    PlotWindow* existingPlotWindow() const { return plot_; }

private:
    void plotSeries(std::size_t run, const std::string& label);

    QWidget* logWindow_;
    RunTable table_;
    // (first view row, run), in row order: a run shown inside another run's message box starts
    // later but is recorded first.
    std::vector<std::pair<std::size_t, std::size_t>> firstRows_;
    QPointer<PlotWindow> plot_;
};

}  // namespace ostrel::ui
