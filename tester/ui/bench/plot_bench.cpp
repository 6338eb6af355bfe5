// Benchmark of the plot: the cost of appending a point (to the series alone, and a whole run
// through the run table into a plot of four series), a full decimation of 1,000,000 points, a
// redraw of 4 series x 1,000,000 points against 4 x 1,000, and the longest event-loop stall while
// auto resend runs at 10 ms against ostrel-sim with 1,000,000 rows in the log and a live plot of
// four values.
//
// Run: ostrel-tester-plot-bench [seconds of auto resend, default 5]
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tester/ui/bench/bench_simulator.h"
#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"
#include "tester/ui/plot_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::ui::PlotWindow;

double nsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

const std::string kCommand = "Cmd 35 - Get Status";
const char* const kLabels[] = {"Alarm Code", "Mixer Motor", "Regrind"};

// Runs 10 ms apart, each with the three plotted values among 26 others; every 50th times out.
ostrel::RunTable makeRuns(std::size_t count) {
    ostrel::RunTable table;
    std::vector<ostrel::DecodedValue> values;
    for (int i = 0; i < 26; ++i) values.push_back({"Other " + std::to_string(i), i, "", 0});
    for (const char* label : kLabels) values.push_back({label, 0, "", 0});
    for (std::size_t run = 0; run < count; ++run) {
        const bool timeout = run % 50 == 49;
        for (std::size_t k = 26; k < values.size(); ++k)
            values[k].number = static_cast<long long>(1000 * std::sin(run * 0.001 * (k - 25)));
        table.add({static_cast<std::int64_t>(10 * run), 6, kCommand,
                   static_cast<std::int64_t>(400 + run % 97),
                   timeout ? ostrel::RunResult::Timeout : ostrel::RunResult::Passed},
                  timeout ? std::span<const ostrel::DecodedValue>{}
                          : std::span<const ostrel::DecodedValue>(values));
    }
    return table;
}

void plotFour(PlotWindow& plot) {
    for (const char* label : kLabels) plot.plot(kCommand, label);
    plot.plot(kCommand, {});
}

// Milliseconds per frame of the plot view, drawn into an image as the screen would.
double frameMs(PlotWindow& plot, int frames) {
    plot.refresh();
    plot.view()->grab();  // the first frame lays the chart out
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        plot.view()->viewport()->update();
        plot.view()->grab();
    }
    return nsSince(start) / frames / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // Appending: the series alone, then whole runs into four series.
    {
        ostrel::ui::SeriesData series;
        const std::size_t n = 10'000'000;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < n; ++i) series.append(i * 0.01, static_cast<double>(i % 1000));
        std::printf("SeriesData::append: %.1f ns/point\n", nsSince(start) / n);
    }
    const ostrel::RunTable runs = makeRuns(1'000'000);
    PlotWindow big;
    big.resize(900, 560);
    big.show();
    plotFour(big);
    {
        const auto start = Clock::now();
        for (std::size_t run = 0; run < runs.runCount(); ++run) big.addRun(runs, run);
        const double ns = nsSince(start) / static_cast<double>(runs.runCount());
        std::printf("PlotWindow::addRun, 4 series: %.0f ns/run (%.0f ns/point)\n", ns, ns / 4);
    }

    PlotWindow small;
    small.resize(900, 560);
    small.show();
    plotFour(small);
    for (std::size_t run = 0; run < 1000; ++run) small.addRun(runs, run);
    QApplication::processEvents();
    // A frame after the time window changed reads every point again; one that follows new points
    // reads only those (the view keeps each series' decimation).
    {
        const ostrel::ui::SeriesData& data = big.seriesData(0);
        std::vector<ostrel::ui::PlotPoint> points;
        const int passes = 20;
        const auto start = Clock::now();
        for (int i = 0; i < passes; ++i) data.decimate(0, data.lastTime() + i, 800, points);
        std::printf("full decimation of %zu points into 800 columns: %.2f ms\n", data.size(),
                    nsSince(start) / passes / 1e6);
    }
    const double bigMs = frameMs(big, 30), smallMs = frameMs(small, 30);
    std::printf("redraw 4 x %zu points: %.2f ms/frame (%zu points drawn)\n",
                big.seriesData(0).size(), bigMs, big.view()->pointsDrawn());
    std::printf("redraw 4 x %zu points: %.2f ms/frame (%zu points drawn)\n",
                small.seriesData(0).size(), smallMs, small.view()->pointsDrawn());
    std::printf("ratio 1M/1k: %.2f\n", bigMs / smallMs);
    big.close();
    small.close();

    // Auto resend at 10 ms with a million rows in the log and four values plotted.
    QProcess sim;
    const std::uint16_t port = ostrel::ui::bench::startSimulator(sim);
    if (port == 0) {
        std::printf("ostrel-sim did not start: no stall figure\n");
        return 1;
    }
    ostrel::ui::MainWindow window;
    ostrel::ui::CommandLogWindow* log = window.logWindow();
    window.show();
    window.placeLogWindow();
    log->show();
    const auto fillRows = [log] {
        for (int i = 0; i < 1'000'000 / 4; ++i) {
            log->model().addLogRow("Hopper 1", "771250");
            log->model().addLogRow("", "01 10 00 04 00 00 04 D2 00 00 00 0B C4 B2 00 20 ");
            log->model().addViewRow("Receiving...");
            log->model().setLastData("27 Bytes");
            log->model().addLogRow("Elapsed Time...", "873 us");
        }
        QApplication::processEvents();
    };
    fillRows();
    ostrel::ui::bench::openTo(window, port, QString::fromStdString(kCommand));
    const ostrel::ui::LogRows& rows = log->model().rows();
    window.intervalField()->setText("10");
    // The same auto resend without a plot first: the baseline of this machine at this moment.
    const auto stallRun = [&](const char* what) {
        ov::bench::StallMeter stall;
        const int before = log->runsHandled();
        ostrel::ui::bench::autoResend(window, seconds, stall);
        std::printf(
            "auto resend 10 ms for %d s, %zu rows in the log, %s: %d runs, longest event-loop "
            "stall %.1f ms, %zu stalls over 16 ms\n",
            seconds, rows.viewSize(), what, log->runsHandled() - before, stall.longestMs(),
            stall.stalls().size());
        std::printf("  round trips: %s\n", log->statistics().summary().c_str());
        ov::bench::printStalls(stall);
    };
    stallRun("no plot");
    log->clearLog();
    window.sendButton()->click();
    QDeadlineTimer again(10000);
    while (log->values().table().runCount() < 1 && !again.hasExpired())
        QApplication::processEvents();
    for (std::size_t row = 0; row < rows.viewSize(); ++row) {
        const std::string_view action = rows.viewAction(row);
        for (const char* label : kLabels) {
            if (action == label) {
                log->values().plotValue(log->values().targetOf(row));
            }
        }
    }
    log->values().plotRoundTrip(log->values().targetOf(rows.viewSize() - 1));
    PlotWindow* plot = log->values().existingPlotWindow();
    // A million rows again, behind the run that the plot started from.
    fillRows();
    // The plot window's first layout and paint belong to opening it, not to the runs.
    if (plot) frameMs(*plot, 1);
    QDeadlineTimer settle(300);
    while (!settle.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const std::string what =
        "a live plot of " + std::to_string(plot ? plot->seriesCount() : 0) + " series";
    stallRun(what.c_str());
    std::printf("  points per series: %zu\n", plot ? plot->seriesData(0).size() : 0u);
    if (plot) std::printf("  a frame of that plot: %.2f ms\n", frameMs(*plot, 20));
    window.closeLink();
    sim.kill();
    sim.waitForFinished(5000);
    return 0;
}
