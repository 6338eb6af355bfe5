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
    const std::uint64_t clears = clears_ + 1;
    *this = SeriesData{};
    clears_ = clears;
}

int columnOf(double t, double t0, double t1, int columns) {
    if (!(t1 > t0)) return 0;
    const double at = (t - t0) / (t1 - t0) * columns;
    return std::clamp(static_cast<int>(at), 0, columns - 1);
}

void SeriesData::decimate(double t0, double t1, int columns, std::vector<PlotPoint>& out) const {
    Decimation fresh;
    decimate(t0, t1, columns, out, fresh);
}

void SeriesData::decimate(double t0, double t1, int columns, std::vector<PlotPoint>& out,
                          Decimation& kept) const {
    out.clear();
    if (columns < 1) return;
    if (kept.clears != clears_ || kept.t0 != t0 || kept.t1 != t1 || kept.columns != columns ||
        kept.next > t_.size()) {
        kept = Decimation{};
        kept.clears = clears_;
        kept.t0 = t0;
        kept.t1 = t1;
        kept.columns = columns;
    }
    const std::size_t begin =
        static_cast<std::size_t>(std::lower_bound(t_.begin(), t_.end(), t0) - t_.begin());
    const std::size_t end =
        static_cast<std::size_t>(std::upper_bound(t_.begin(), t_.end(), t1) - t_.begin());

    // The smallest and largest value of a column, in time order.
    const auto flush = [&](std::vector<PlotPoint>& to) {
        if (kept.column < 0) return;
        const std::size_t first = std::min(kept.minAt, kept.maxAt);
        const std::size_t second = std::max(kept.minAt, kept.maxAt);
        to.push_back({t_[first], v_[first]});
        if (second != first) to.push_back({t_[second], v_[second]});
    };
    // Values of column c: the first one may start the column (and break the line); the smallest
    // and largest are kept, the earlier on ties.
    const auto value = [&](int c, std::size_t first, std::size_t lo, std::size_t hi) {
        if (c != kept.column) {
            flush(kept.done);
            if (kept.gapSinceValue && kept.column >= 0)
                kept.done.push_back({t_[first], std::nan("")});
            kept.column = c;
            kept.minAt = lo;
            kept.maxAt = hi;
        } else {
            if (v_[lo] < v_[kept.minAt]) kept.minAt = lo;
            if (v_[hi] > v_[kept.maxAt]) kept.maxAt = hi;
        }
    };
    const auto point = [&](int c, std::size_t i) {
        if (std::isnan(v_[i])) {
            kept.gapSinceValue = true;
            return;
        }
        value(c, i, i, i);
        kept.gapSinceValue = false;
    };

    // Column by column: the points of a column are those columnOf puts there, found by binary
    // search since columnOf never decreases with time. Per point or per whole block, a column's
    // result is the same, so carrying on from where the last call stopped changes nothing.
    std::size_t i = std::max(begin, kept.next);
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
                kept.gapSinceValue = true;
                continue;
            }
            if (b.gapBeforeFirst) kept.gapSinceValue = true;
            value(c, i + b.first, i + b.min, i + b.max);
            kept.gapSinceValue = b.gapAfterLast;
        }
        while (i < stop) point(c, i++);
    }
    kept.next = std::max(kept.next, i);
    out = kept.done;
    flush(out);
}

}  // namespace ostrel::ui
