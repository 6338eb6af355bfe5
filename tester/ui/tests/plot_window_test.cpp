// The "Plot" window: fed from the log's runs against ostrel-sim, gaps for failed runs, following
// and pausing, the decimated drawing, saving the image; and "Export Values..." of the same runs.
#include "tester/ui/plot_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QValueAxis>
#include <cmath>

#include "tester/ui/command_log_window.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"
#include "tester/ui/tests/ui_test_support.h"

namespace ostrel::ui {
namespace {

using ov::testing::Sim;
using ov::testing::SimProcess;
using testing::openToSimulator;
using PlotWindowLive = ov::testing::SimTest<Sim::Ostrel>;
using testing::waitFor;

QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// The first view row with that action text.
int rowOf(const CommandLogWindow& log, const QString& action) {
    const LogRows& rows = const_cast<CommandLogWindow&>(log).model().rows();
    for (std::size_t i = 0; i < rows.viewSize(); ++i)
        if (QString::fromUtf8(rows.viewAction(i).data(), rows.viewAction(i).size()) == action)
            return static_cast<int>(i);
    return -1;
}

TEST_F(PlotWindowLive, AutoResendFeedsTheChosenValuesAndTheRoundTrip) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--type", "Dalen/12"}));
    MainWindow window;
    openToSimulator(window, sim, "Dalen/12", "Cmd 35 - Get Status");
    if (HasFatalFailure()) return;
    CommandLogWindow* log = window.logWindow();
    window.sendButton()->click();
    ASSERT_TRUE(waitFor([&] { return log->runsHandled() == 1; }));

    // A decoded number, a flag and a hex row: the menu offers what each can plot.
    QMenu* menu = log->contextMenu();
    QAction* plotValue = menuAction(menu, "Plot Value");
    QAction* plotRoundTrip = menuAction(menu, "Plot Round Trip");
    ASSERT_TRUE(plotValue && plotRoundTrip && menuAction(menu, "Export Values..."));
    log->prepareContextMenu(3);  // the request's hex dump
    EXPECT_FALSE(plotValue->isEnabled());
    EXPECT_TRUE(plotRoundTrip->isEnabled());
    log->prepareContextMenu(rowOf(*log, "Alarm Code"));
    ASSERT_TRUE(plotValue->isEnabled());
    plotValue->trigger();
    log->prepareContextMenu(rowOf(*log, "Component 1"));
    ASSERT_TRUE(plotValue->isEnabled());
    plotValue->trigger();
    plotRoundTrip->trigger();
    log->prepareContextMenu(rowOf(*log, "*Alarm Status*"));  // a heading carries no value
    EXPECT_FALSE(plotValue->isEnabled());

    PlotWindow* plot = log->values().existingPlotWindow();
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->isVisible());
    ASSERT_EQ(plot->seriesCount(), 3u);
    EXPECT_EQ(plot->seriesName(0), "Alarm Code");
    EXPECT_EQ(plot->seriesName(1), "Component 1");
    EXPECT_EQ(plot->seriesName(2), "Round Trip");
    EXPECT_TRUE(plot->roundTripAxis()->isVisible());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(plot->seriesData(i).size(), 1u);

    window.intervalField()->setText("20");
    window.startButton()->click();
    ASSERT_TRUE(waitFor([&] { return log->runsHandled() >= 30; }, 15000));
    window.startButton()->click();
    QApplication::processEvents();
    plot->refresh();

    const std::size_t runs = static_cast<std::size_t>(log->runsHandled());
    for (std::size_t i = 0; i < 3; ++i) {
        const SeriesData& s = plot->seriesData(i);
        EXPECT_EQ(s.size(), runs) << i;
        EXPECT_EQ(s.time(0), 0.0);
        EXPECT_GT(s.lastTime(), 0.3);  // 30 runs, 20 ms apart
        for (std::size_t k = 1; k < s.size(); ++k) ASSERT_GE(s.time(k), s.time(k - 1));
    }
    // The flag plots as 0 or 1; the round trip is what the statistics saw.
    for (std::size_t k = 0; k < runs; ++k) {
        const double v = plot->seriesData(1).value(k);
        EXPECT_TRUE(v == 0.0 || v == 1.0) << v;
    }
    EXPECT_EQ(plot->seriesData(2).maxValue(), static_cast<double>(log->statistics().maxUs()));
    // Following: the axes hold every point.
    EXPECT_EQ(plot->timeAxis()->min(), 0.0);
    EXPECT_GE(plot->timeAxis()->max(), plot->seriesData(0).lastTime());
    EXPECT_LE(plot->roundTripAxis()->min(), plot->seriesData(2).minValue());
    EXPECT_GE(plot->roundTripAxis()->max(), plot->seriesData(2).maxValue());

    // A value chosen on the first run, after the others: its series takes every run logged
    // since, so no line bridges the runs before the plot asked for it.
    log->prepareContextMenu(rowOf(*log, "Mixer Motor"));
    ASSERT_TRUE(plotValue->isEnabled());
    plotValue->trigger();
    ASSERT_EQ(plot->seriesCount(), 4u);
    EXPECT_EQ(plot->seriesData(3).size(), runs);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath("plot.png"), svg = dir.filePath("plot.svg");
    ASSERT_TRUE(plot->saveImage(png));
    EXPECT_GT(plot->view()->pointsDrawn(), 0u);
    const QImage image(png);
    EXPECT_EQ(image.size(), plot->view()->size() * plot->view()->devicePixelRatio());
    ASSERT_TRUE(plot->saveImage(svg));
    QFile svgFile(svg);
    ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
    const QByteArray svgText = svgFile.readAll();
    EXPECT_TRUE(svgText.contains("<svg"));
    EXPECT_TRUE(svgText.contains("<polyline") || svgText.contains("<path"));
    EXPECT_FALSE(plot->saveImage(dir.filePath("missing/plot.png")));

    // The same runs as CSV: a header and one line per run.
    const QString csv = dir.filePath("values.csv");
    ASSERT_TRUE(log->values().exportTo(csv));
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csvFile.readAll().split('\n');
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), runs + 2);  // last: empty after CR LF
    EXPECT_TRUE(lines[0].startsWith("time,software type,command,round trip (us),result,"));
    EXPECT_TRUE(lines[0].contains(",Alarm Code,"));
    EXPECT_TRUE(lines[1].contains(",Dalen/12,Cmd 35 - Get Status,"));
    EXPECT_TRUE(lines[1].contains(",passed,"));

    // Clearing the log forgets the runs, not the plot.
    log->clearLog();
    EXPECT_EQ(log->values().table().runCount(), 0u);
    EXPECT_EQ(plot->seriesData(0).size(), runs);
    plot->clear();
    EXPECT_EQ(plot->seriesData(0).size(), 0u);
    EXPECT_EQ(plot->seriesCount(), 4u);
}

RunTable sampleRuns(int count, int timeoutEvery) {
    RunTable table;
    for (int i = 0; i < count; ++i) {
        const bool timedOut = timeoutEvery > 0 && i % timeoutEvery == timeoutEvery - 1;
        std::vector<DecodedValue> values;
        if (!timedOut) values.push_back({"Cycle Weight", 2500 + (i % 50), "", 0});
        table.add({1000000 + 10 * i, 0, "Cmd 32 - Get Cycle Weight", 300 + i % 7,
                   timedOut ? RunResult::Timeout : RunResult::Passed},
                  values);
    }
    return table;
}

TEST(PlotWindowOffline, FailedRunsAreGapsAndZoomingPausesFollowing) {
    PlotWindow plot;
    plot.resize(640, 400);
    plot.show();
    ASSERT_EQ(plot.plot("Cmd 32 - Get Cycle Weight", "Cycle Weight"), 0);
    ASSERT_EQ(plot.plot("Cmd 32 - Get Cycle Weight", ""), 1);
    EXPECT_EQ(plot.plot("Cmd 32 - Get Cycle Weight", "Cycle Weight"), 0);  // not twice
    plot.plot("Cmd 99 - Other", "Cycle Weight");
    EXPECT_EQ(plot.seriesName(0), "Cycle Weight (Cmd 32 - Get Cycle Weight)");

    const RunTable table = sampleRuns(100, 10);
    for (std::size_t run = 0; run < table.runCount(); ++run) plot.addRun(table, run);
    const SeriesData& weight = plot.seriesData(0);
    ASSERT_EQ(weight.size(), 100u);
    EXPECT_EQ(plot.seriesData(2).size(), 0u);  // another command's series
    EXPECT_TRUE(std::isnan(weight.value(9)));  // the timeout: a gap, not 0
    EXPECT_TRUE(std::isnan(plot.seriesData(1).value(9)));
    EXPECT_EQ(weight.value(8), 2508.0);
    EXPECT_DOUBLE_EQ(weight.time(99), 0.99);
    EXPECT_EQ(weight.minValue(), 2500.0);

    plot.refresh();
    EXPECT_TRUE(plot.following());
    EXPECT_GE(plot.timeAxis()->max(), 0.99);
    EXPECT_LE(plot.valueAxis()->min(), 2500.0);
    EXPECT_GE(plot.valueAxis()->max(), 2549.0);

    // Zooming in by hand stops following; new points leave the axes where they are.
    plot.timeAxis()->setRange(0.2, 0.4);
    EXPECT_FALSE(plot.following());
    const RunTable later = sampleRuns(300, 0);
    for (std::size_t run = 100; run < later.runCount(); ++run) plot.addRun(later, run);
    plot.refresh();
    EXPECT_DOUBLE_EQ(plot.timeAxis()->max(), 0.4);
    plot.followButton()->click();
    EXPECT_TRUE(plot.following());
    EXPECT_GE(plot.timeAxis()->max(), plot.seriesData(0).lastTime());
}

// Shows the plot window with one series over `runs` runs that all replied.
void plotCycleWeights(PlotWindow& plot, QSize size, int runs) {
    plot.resize(size);
    plot.show();
    plot.plot("Cmd 32 - Get Cycle Weight", "Cycle Weight");
    const RunTable table = sampleRuns(runs, 0);
    for (std::size_t run = 0; run < table.runCount(); ++run) plot.addRun(table, run);
    plot.refresh();
}

// The window's files go where the user points, often a shared folder: a link planted there in
// the file's place must not lead the image, the values or the capture into another file.
TEST(PlotWindowOffline, FilesAreNeverWrittenThroughAPlantedLink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString victim = dir.filePath("profile");
    const QByteArray kept = "export PATH=/usr/bin\n";
    const auto plantLink = [&](const QString& name) {
        QFile::remove(victim);
        QFile file(victim);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kept);
        file.close();
        const QString link = dir.filePath(name);
        EXPECT_TRUE(QFile::link(victim, link));
        return link;
    };
    const auto victimText = [&] {
        QFile file(victim);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    PlotWindow plot;
    plotCycleWeights(plot, QSize(320, 200), 10);
    QString reason;
    const QString png = plantLink("plot.png");
    EXPECT_FALSE(plot.saveImage(png, &reason));
    EXPECT_TRUE(reason.startsWith(png + ": is a symbolic link")) << reason.toStdString();
    EXPECT_EQ(victimText(), kept);
    EXPECT_FALSE(plot.saveImage(plantLink("plot.svg")));
    EXPECT_EQ(victimText(), kept);

    CommandLogWindow log(nullptr);
    EXPECT_FALSE(log.values().exportTo(plantLink("values.csv")));
    EXPECT_EQ(victimText(), kept);
    EXPECT_FALSE(log.exportCapture(plantLink("session.pcapng")));
    EXPECT_EQ(victimText(), kept);
}

TEST(PlotWindowOffline, DrawsTheDecimationNotEveryPoint) {
    PlotWindow plot;
    plotCycleWeights(plot, QSize(640, 400), 100000);
    plot.view()->grab();
    const auto width = static_cast<std::size_t>(plot.view()->chart()->plotArea().width()) + 1;
    EXPECT_GT(plot.view()->pointsDrawn(), width / 2);
    EXPECT_LE(plot.view()->pointsDrawn(), 2 * width);
}

}  // namespace
}  // namespace ostrel::ui
