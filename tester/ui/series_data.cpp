#include "tester/ui/series_data.h"

#include <algorithm>
#include <cmath>

namespace ostrel::ui {

void SeriesData::append(double t, double v) {
    t_.push_back(t);
    v_.push_back(v);
    if (!std::isnan(v)) {
        min_ = std::min(min_, v);
        max_ = std::max(max_, v);
    }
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
    const auto begin = static_cast<std::size_t>(std::lower_bound(t_.begin(), t_.end(), t0) - t_.begin());
    const auto end = static_cast<std::size_t>(std::upper_bound(t_.begin(), t_.end(), t1) - t_.begin());

    int column = -1;  // the column being gathered; -1 before the first value
    std::size_t minAt = 0, maxAt = 0;
    bool gapSinceValue = false;
    const auto flush = [&] {
        if (column < 0) return;
        const std::size_t first = std::min(minAt, maxAt), second = std::max(minAt, maxAt);
        out.push_back({t_[first], v_[first]});
        if (second != first) out.push_back({t_[second], v_[second]});
    };
    for (std::size_t i = begin; i < end; ++i) {
        const double v = v_[i];
        if (std::isnan(v)) {
            gapSinceValue = true;
            continue;
        }
        const int c = columnOf(t_[i], t0, t1, columns);
        if (c != column) {
            flush();
            if (gapSinceValue && column >= 0) out.push_back({t_[i], std::nan("")});
            column = c;
            minAt = maxAt = i;
        } else {
            if (v < v_[minAt]) minAt = i;
            if (v > v_[maxAt]) maxAt = i;
        }
        gapSinceValue = false;
    }
    flush();
}

}  // namespace ostrel::ui
