// The event loop's longest stall, for the window benchmarks: the longest time the thread that
// made the meter did not come back to its event loop, as a 1 ms precise timer in that thread sees
// it (the gap between two of its calls; at least the period itself). Nested loops (a modal
// dialog's exec) count as the event loop too.
//
// On a machine whose cores are shared, a gap also holds the time the thread waited for a core.
// So each gap also records the processor time the thread used in it: a gap of much more than its
// processor time was the system's (the thread was runnable or asleep), one of about its processor
// time was our own work. The timer's call reads two clocks, about a microsecond per millisecond.
#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace ov::bench {

struct Stall {
    qint64 atMs;   // since start(), when it began
    qint64 ns;     // its length
    qint64 cpuNs;  // the processor time the thread used in it
};

class StallMeter {
public:
    // Remembers each gap over `reportNs`, for printing.
    explicit StallMeter(qint64 reportNs = 16'000'000) : reportNs_(reportNs) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = sinceTick_.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const Stall stall{sinceStart_.elapsed() - gap / 1'000'000, gap, cpu - cpuAtTick_};
            if (gap > longest_.ns) longest_ = stall;
            if (stall.cpuNs > busiest_.cpuNs) busiest_ = stall;
            if (gap > reportNs_) stalls_.push_back(stall);
            sinceTick_.restart();
            cpuAtTick_ = cpu;
        });
    }

    // Starts measuring afresh.
    void start() {
        longest_ = busiest_ = {};
        stalls_.clear();
        timer_.start();
        sinceTick_.start();
        sinceStart_.start();
        cpuAtTick_ = threadCpuNs();
    }
    void stop() { timer_.stop(); }

    // The longest gap.
    const Stall& longest() const { return longest_; }
    double longestMs() const { return static_cast<double>(longest_.ns) / 1e6; }
    // The gap in which the thread used the most processor time: our own longest piece of work.
    const Stall& busiest() const { return busiest_; }
    double busiestCpuMs() const { return static_cast<double>(busiest_.cpuNs) / 1e6; }
    // Every gap over the report threshold.
    const std::vector<Stall>& stalls() const { return stalls_; }

private:
    static qint64 threadCpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    QTimer timer_;
    QElapsedTimer sinceTick_, sinceStart_;
    qint64 reportNs_;
    qint64 cpuAtTick_ = 0;
    Stall longest_{}, busiest_{};
    std::vector<Stall> stalls_;
};

// Prints the longest stall with the processor time the thread used in it, the most processor time
// it used in one stall, and each stall over the report threshold.
inline void printStalls(const StallMeter& meter) {
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    std::printf(
        "  longest stall %.1f ms (%.1f ms of it the thread's own work); most work in one stall "
        "%.1f ms (of %.1f ms)\n",
        meter.longestMs(), ms(meter.longest().cpuNs), meter.busiestCpuMs(), ms(meter.busiest().ns));
    for (const Stall& s : meter.stalls())
        std::printf("  stall at %lld ms: %.1f ms, %.1f ms of it work\n",
                    static_cast<long long>(s.atMs), ms(s.ns), ms(s.cpuNs));
}

}  // namespace ov::bench
