#include "tester/ui/series_data.h"

#include <algorithm>
#include <cmath>

namespace ostrel::ui {

void SeriesData::append(double t, double v) {
    const auto offset = static_cast<std::uint32_t>(t_.size() % kBlock);
    if (offset == 0) blocks_.emplace_back();
    Block& b = blocks_.back();
    t_.push_back(t);
    v_.push_back(v);
    if (std::isnan(v)) {
        if (b.first == kNone) b.gapBeforeFirst = true;
        b.gapAfterLast = b.first != kNone;
        return;
    }
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    const std::size_t base = t_.size() - 1 - offset;
    if (b.first == kNone) b.first = b.min = b.max = offset;
    b.last = offset;
    b.gapAfterLast = false;
    if (v < v_[base + b.min]) b.min = offset;
    if (v > v_[base + b.max]) b.max = offset;
}

void SeriesData::clear() {
    *this = SeriesData{};
}

int columnOf(double t, double t0, double t1, int columns) {
    if (!(t1 > t0)) return 0;
    const double at = (t - t0) / (t1 - t0) * columns;
    return std::clamp(static_cast<int>(at), 0, columns - 1);
}

void SeriesData::decimate(double t0, double t1, int columns, std::vector<PlotPoint>& out) const {
    out.clear();
    if (columns < 1) return;
    const auto at = [&](double t) {
        return static_cast<std::size_t>(std::lower_bound(t_.begin(), t_.end(), t) - t_.begin());
    };
    const std::size_t begin = at(t0);
    const std::size_t end =
        static_cast<std::size_t>(std::upper_bound(t_.begin(), t_.end(), t1) - t_.begin());

    int column = -1;  // the column being gathered; -1 before the first value
    std::size_t minAt = 0, maxAt = 0;
    bool gapSinceValue = false;
    const auto flush = [&] {
        if (column < 0) return;
        const std::size_t first = std::min(minAt, maxAt), second = std::max(minAt, maxAt);
        out.push_back({t_[first], v_[first]});
        if (second != first) out.push_back({t_[second], v_[second]});
    };
    // Values of column c: the first one may start the column (and break the line); the smallest
    // and largest are kept, the earlier on ties.
    const auto value = [&](int c, std::size_t first, std::size_t lo, std::size_t hi) {
        if (c != column) {
            flush();
            if (gapSinceValue && column >= 0) out.push_back({t_[first], std::nan("")});
            column = c;
            minAt = lo;
            maxAt = hi;
        } else {
            if (v_[lo] < v_[minAt]) minAt = lo;
            if (v_[hi] > v_[maxAt]) maxAt = hi;
        }
    };
    const auto point = [&](int c, std::size_t i) {
        if (std::isnan(v_[i])) {
            gapSinceValue = true;
            return;
        }
        value(c, i, i, i);
        gapSinceValue = false;
    };

    // Column by column: the points of a column are those columnOf puts there, found by binary
    // search since columnOf never decreases with time.
    std::size_t i = begin;
    while (i < end) {
        const int c = columnOf(t_[i], t0, t1, columns);
        const std::size_t stop = static_cast<std::size_t>(
            std::partition_point(t_.begin() + static_cast<std::ptrdiff_t>(i),
                                 t_.begin() + static_cast<std::ptrdiff_t>(end),
                                 [&](double t) { return columnOf(t, t0, t1, columns) <= c; }) -
            t_.begin());
        while (i < stop && (i % kBlock != 0 || i + kBlock > stop)) point(c, i++);
        for (; i + kBlock <= stop; i += kBlock) {
            const Block& b = blocks_[i / kBlock];
            if (b.first == kNone) {
                gapSinceValue = true;
                continue;
            }
            if (b.gapBeforeFirst) gapSinceValue = true;
            value(c, i + b.first, i + b.min, i + b.max);
            gapSinceValue = b.gapAfterLast;
        }
        while (i < stop) point(c, i++);
    }
    flush();
}

}  // namespace ostrel::ui
