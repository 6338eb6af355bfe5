// The configurator window's task dialogs in a network lab (scripts/lab, root) against vexor-sim:
//
//  search  "Broadcast Search" of 256 servers in a foreign subnet (temporary host entries for each),
//          through the dialog and its engine with the 100 ms tick, until every row reads
//          "Finish" or "Fail". The floor is what the tick and the batch rule allow: the time until
//          the first server was listed (the search's own wait) plus 26 batches of three ticks each
//          (identity started, load started, finished; the next batch starts at the following
//          tick).
//  set     "Set Configuration" of 50 servers of one model (the server name written to each). The
//          floor is the batch rule with the dialog's ticks: the same 50 writes by the library in
//          five batches of ten threads, each batch as long as its slowest server rounded up to
//          whole ticks, plus the tick that marks the batch finished before the next one starts
//          (and the first tick, which starts the first batch). The writes alone are printed too.
//
// During both, a 1 ms timer in the window's thread records the longest gap between its calls (the
// event loop's longest stall) and the processor time the thread used in it
// (bench/event_loop_stall.h). Usage: vxcfgui-window-bench [runs] (default 3). Needs root for the
// namespaces; prints why and exits 0 where the lab cannot be made.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/event_loop_stall.h"
#include "configurator/app/task_dialog.h"
#include "configurator/config/families.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/tasks/search_task.h"
#include "configurator/tasks/set_configuration_task.h"
#include "tests/e2e/lab_env.h"

namespace {

using namespace vexor;
constexpr int kFleet = 256;
constexpr int kSetServers = 50;
constexpr double kTickMs = 100;

// Runs the dialog modally; `finished` tells from its rows when the work is done, at which time
// the clock is read and the dialog is ended (Close, or left to end by itself).
double runDialog(app::TaskDialog& dialog, const std::function<bool(app::TaskDialog&)>& finished,
                 double* firstRowMs = nullptr) {
    QElapsedTimer clock;
    double doneMs = -1;
    QTimer look;
    const auto check = [&] {
        if (firstRowMs && *firstRowMs < 0 && dialog.list()->topLevelItemCount() > 0)
            *firstRowMs = clock.nsecsElapsed() / 1e6;
        if (doneMs < 0 && finished(dialog)) {
            doneMs = clock.nsecsElapsed() / 1e6;
            if (dialog.button()->text() == QLatin1String("Close"))
                QTimer::singleShot(0, dialog.button(), &QPushButton::click);
        }
    };
    QObject::connect(&look, &QTimer::timeout, check);
    // A dialog that ends by itself shows its last rows in the same turn of the loop.
    QObject::connect(&dialog, &QDialog::finished, check);
    look.start(5);
    clock.start();
    dialog.exec();
    return doneMs;
}

bool allRows(app::TaskDialog& d, int column, std::initializer_list<const char*> ends) {
    const int n = d.list()->topLevelItemCount();
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
        const QString t = d.list()->topLevelItem(i)->text(column);
        if (std::none_of(ends.begin(), ends.end(), [&](const char* e) { return t == e; }))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    e2e::Lab lab(1);
    if (!lab.ok()) {
        std::printf("skipped: %s\n", lab.reason().c_str());
        return 0;
    }
    // The fleet of every model for the search; 50 servers of one model for Set Configuration.
    auto startFleet = [&] {
        return lab.startSim(
            {"--fleet", std::to_string(kFleet), "--base", "10.100.0.1", "--restart-ms", "200"});
    };
    auto startSameModel = [&] {
        std::vector<std::string> args{"--restart-ms", "200"};
        for (int i = 1; i <= kSetServers; ++i) {
            args.push_back("--server");
            args.push_back("10.100.1." + std::to_string(i) +
                           ",model=0x311,serial=" + std::to_string(5000 + i));
        }
        return lab.startSim(args);
    };
    const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int cfg = open(("/run/netns/" + lab.var("LAB_CFG")).c_str(), O_RDONLY | O_CLOEXEC);
    if (cfg < 0 || setns(cfg, CLONE_NEWNET) != 0) {
        std::printf("cannot enter the lab's configurator namespace\n");
        return 1;
    }
    auto protocol = std::make_shared<ProtocolContext>();
    protocol->localAddresses.loadFromInterfaces();
    protocol->familyLookup = vexor::config::findFamily;

    std::printf("%-6s %10s %10s %7s %12s\n", "task", "ms", "floor ms", "ratio", "stall ms");
    int status = 0;
    // Runs the search dialog to its end: the records found.
    auto searchAll = [&] {
        auto context = std::make_shared<SearchContext>();
        auto task = std::make_shared<tasks::SearchTask>(protocol, context, false);
        app::TaskDialog dialog(task);
        dialog.exec();
        return task->finishedServers();
    };
    for (int run = 0; run < runs; ++run) {
        // ---- search ----
        if (!startFleet()) {
            std::printf("vexor-sim did not start in the lab\n");
            return 1;
        }
        auto context = std::make_shared<SearchContext>();
        context->timeoutMs = 1000;
        auto search = std::make_shared<tasks::SearchTask>(protocol, context, false);
        std::vector<std::shared_ptr<ServerRecord>> found;
        {
            app::TaskDialog dialog(search);
            ov::bench::StallMeter stall;
            stall.start();
            double firstRow = -1;
            const double ms = runDialog(
                dialog,
                [](app::TaskDialog& d) {
                    return d.list()->topLevelItemCount() == kFleet &&
                           allRows(d, 3, {"Finish", "Fail"});
                },
                &firstRow);
            const double floor = firstRow + 26 * 3 * kTickMs;
            std::printf("%-6s %10.0f %10.0f %7.2f %12.1f\n", "search", ms, floor, ms / floor,
                        stall.longestMs());
            ov::bench::printStalls(stall);
            found = search->finishedServers();
            if (found.size() != static_cast<std::size_t>(kFleet)) {
                std::printf("  only %zu of %d servers finished\n", found.size(), kFleet);
                status = 1;
            }
        }
        search.reset();

        // ---- set configuration ----
        if (!startSameModel()) {
            std::printf("vexor-sim did not start in the lab\n");
            return 1;
        }
        found = searchAll();
        std::vector<std::shared_ptr<ServerRecord>> servers;
        for (const auto& r : found)
            if (r->model == found.front()->model && r->family &&
                servers.size() < static_cast<std::size_t>(kSetServers))
                servers.push_back(r);
        if (servers.size() != static_cast<std::size_t>(kSetServers)) {
            std::printf("  only %zu servers of model 0x%X loaded\n", servers.size(),
                        found.empty() ? 0 : found.front()->model);
            return 1;
        }
        ServerRecord edited = *servers.front();
        std::snprintf(edited.serverName, sizeof edited.serverName, "bench-%d", run);
        const std::uint32_t mask = kGroupName;

        // The floor: the library alone, batches of ten threads.
        double floor = kTickMs;  // the first batch starts at the first tick
        double writes = 0;
        for (int b = 0; b < kSetServers; b += 10) {
            QElapsedTimer batch;
            batch.start();
            std::vector<std::thread> threads;
            for (int i = b; i < b + 10; ++i) {
                threads.emplace_back([&, i] {
                    ServerRecord copy = *servers[i];
                    ConsoleConnection connection;
                    std::atomic<int> state{0};
                    setConfiguration(*protocol, copy, edited, mask, state, connection);
                });
            }
            for (std::thread& t : threads) t.join();
            const double slowest = batch.nsecsElapsed() / 1e6;
            writes += slowest;
            // The batch's workers start at a tick; the tick that sees the last one end marks it
            // finished, and the next batch (or "Close") comes at the tick after that.
            floor += (std::ceil(slowest / kTickMs) + 1) * kTickMs;
        }
        // The servers restart after their writes.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);

        auto set = std::make_shared<tasks::SetConfigurationTask>(
            protocol, servers, edited, mask,
            [](const ServerRecord&, std::string&) { return std::string("(none)"); });
        {
            app::TaskDialog dialog(set);
            ov::bench::StallMeter stall;
            stall.start();
            const double ms = runDialog(dialog, [](app::TaskDialog& d) {
                return d.button()->text() == QLatin1String("Close");
            });
            std::printf("%-6s %10.0f %10.0f %7.2f %12.1f   (the writes alone: %.0f ms)\n", "set",
                        ms, floor, ms / floor, stall.longestMs(), writes);
            ov::bench::printStalls(stall);
            if (!allRows(dialog, 1, {"OK"})) {
                std::printf("  not every server ends OK\n");
                status = 1;
            }
        }
        pause.restart();
        while (pause.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    setns(own, CLONE_NEWNET);
    close(own);
    close(cfg);
    return status;
}
