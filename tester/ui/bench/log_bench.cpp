// Benchmark of the command log: appending 1,000,000 rows through the log sink into the model (with
// a view attached), exporting them, and the longest stall of the event loop while auto resend runs
// at 10 ms against ostrel-sim with those rows in the log. The baseline, measured in the same run,
// is a plain std::vector of std::string pairs, the obvious way to hold the rows.
//
// Run: ostrel-tester-log-bench [seconds of auto resend, default 5] [rows, default 1000000]
#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tester/ui/bench/bench_simulator.h"
#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;
int kRows = 1'000'000;

std::size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double nsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The rows of one typical single transaction, repeated: 12 rows, 8 of them in the in-memory log.
struct RowSource {
    std::size_t textBytes = 0;
    template <typename Sink>
    int addRun(Sink& sink) {
        static const char* const kHex = "01 10 00 04 00 00 04 D2 00 00 00 0B C4 B2 00 20 ";
        sink.addLogRow("Cmd 10 - Get Totals", "");
        sink.addLogRow("Request Time:", "Mon Dec 14 05:45:21 2026");
        sink.addLogRow("Sending Command...", "3 Bytes");
        sink.addLogRow("", "01 10 EE ");
        sink.addViewRow("Receiving...");
        sink.setLastData("27 Bytes");
        sink.addLogRow("", kHex);
        sink.addLogRow("", kHex);
        sink.addLogRow("Elapsed Time...", "873 us");
        sink.addLogRow("Checksum...", "Passed");
        sink.addLogRow("Hopper 1", "771250");
        sink.addLogRow("Hopper 2", "2159500");
        sink.addLogRow("Hopper 3", "92550");
        textBytes +=
            19 + 13 + 24 + 18 + 7 + 9 + 12 + 8 + 48 * 2 + 15 + 6 + 11 + 6 + 8 + 6 + 8 + 7 + 8 + 5;
        return 12;
    }
};

struct VectorSink {
    std::vector<std::pair<std::string, std::string>> view;
    std::vector<std::pair<std::string, std::string>> log;
    void addLogRow(const char* a, const char* d) {
        view.emplace_back(a, d);
        log.emplace_back(a, d);
    }
    void addViewRow(const char* a) { view.emplace_back(a, ""); }
    void setLastData(const char* d) { view.back().second = d; }
};

struct Figures {
    double nsPerRow;
    double bytesPerRow;  // beyond the texts
};

template <typename Sink, typename Settle>
Figures fill(Sink& sink, Settle settle) {
    RowSource source;
    const std::size_t before = heapBytes();
    const auto start = Clock::now();
    int rows = 0;
    while (rows < kRows) rows += source.addRun(sink);
    settle();
    const double ns = nsSince(start) / rows;
    const double bytes =
        (static_cast<double>(heapBytes() - before) - static_cast<double>(source.textBytes)) / rows;
    return {ns, bytes};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 2) kRows = std::max(12, std::atoi(argv[2]));

    // Baseline: rows as std::string pairs in std::vectors.
    Figures baseline;
    {
        VectorSink sink;
        baseline = fill(sink, [] {});
    }
    malloc_trim(0);

    ostrel::ui::MainWindow window;
    ostrel::ui::CommandLogWindow* logWindow = window.logWindow();
    window.show();
    window.placeLogWindow();
    logWindow->show();
    QApplication::processEvents();

    ostrel::ui::LogModel& model = logWindow->model();
    const Figures log = fill(model, [&] {
        QApplication::processEvents();
        logWindow->view()->scrollToBottom();
        QApplication::processEvents();
    });

    QTemporaryDir dir;
    const std::string path = (dir.path() + "/Ostrel Tester.log").toStdString();
    auto start = Clock::now();
    const bool exported = model.rows().appendTo(path);
    const double exportNsPerRow = nsSince(start) / static_cast<double>(model.rows().logSize());

    std::printf("rows in the view: %zu, in the in-memory log: %zu\n", model.rows().viewSize(),
                model.rows().logSize());
    std::printf("append through the log sink: %.0f ns/row, %.1f bytes/row beyond the texts\n",
                log.nsPerRow, log.bytesPerRow);
    std::printf(
        "baseline std::vector<std::pair<std::string, std::string>>: %.0f ns/row, %.1f "
        "bytes/row beyond the texts\n",
        baseline.nsPerRow, baseline.bytesPerRow);
    std::printf("ratio log/baseline: time %.2f, memory %.2f\n", log.nsPerRow / baseline.nsPerRow,
                log.bytesPerRow / baseline.bytesPerRow);
    std::printf("export: %.0f ns/row (%s)\n", exportNsPerRow, exported ? "written" : "FAILED");

    // Auto resend at 10 ms against the simulator with the rows already in the log.
    QProcess sim;
    const std::uint16_t port = ostrel::ui::bench::startSimulator(sim);
    if (port == 0) {
        std::printf("ostrel-sim did not start: no stall figure\n");
        return 1;
    }
    ostrel::ui::bench::openTo(window, port, "Cmd 10 - Get Totals");
    window.intervalField()->setText("10");

    ov::bench::StallMeter stall;
    const int runsBefore = logWindow->runsHandled();
    ostrel::ui::bench::autoResend(window, seconds, stall);
    const int runs = logWindow->runsHandled() - runsBefore;
    const auto& stats = logWindow->statistics();
    std::printf(
        "auto resend 10 ms for %d s with %d+ rows in the log: %d runs, longest event-loop "
        "stall %.1f ms\n",
        seconds, kRows, runs, stall.longestMs());
    std::printf("round trips: %s\n", stats.summary().c_str());
    ov::bench::printStalls(stall);
    window.closeLink();
    sim.kill();
    sim.waitForFinished(5000);
    return 0;
}
