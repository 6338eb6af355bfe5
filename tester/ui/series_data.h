// One plotted series: every point of a session (an hour of auto resend at 10 ms is 360,000), and
// the min/max-per-pixel decimation that a redraw draws instead of them.
//
// Blocks of 64 points keep a summary (first and last value, smallest and largest, gaps at either
// end), so a column that spans whole blocks costs one step per block, not per point: a frame of
// a million points reads about a million / 64 summaries.
//
// A point is a time in seconds and a value; a failed run is a gap (NaN value). Decimation maps the
// points of a time window onto `columns` pixel columns and keeps, per column, the smallest and the
// largest value in time order, so a redraw costs one pass over the window and draws at most two
// points per pixel whatever the number of points. A gap breaks the line where it lies between the
// last value of one column and the first value of a later one; gaps between two values of the same
// column are below a pixel and do not.
//
// Error model: none. Thread rules: one thread. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ostrel::ui {

struct PlotPoint {
    double t;
    double v;  // NaN: a break in the line
};

class SeriesData {
public:
    // Times must not decrease; a NaN value is a gap.
    void append(double t, double v);
    void clear();

    std::size_t size() const { return t_.size(); }
    double time(std::size_t i) const { return t_[i]; }
    double value(std::size_t i) const { return v_[i]; }
    bool hasValues() const { return min_ <= max_; }
    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    double lastTime() const { return t_.empty() ? 0.0 : t_.back(); }

    // The points with t0 <= t <= t1 as a polyline of at most 2 points per column, with NaN points
    // where the line breaks (never first or last). Replaces `out`.
    void decimate(double t0, double t1, int columns, std::vector<PlotPoint>& out) const;

    // What a decimation has read so far, kept by the caller for one series: a live plot redraws
    // every few tens of milliseconds while points arrive, and its window changes far less often.
    class Decimation {
        friend class SeriesData;
        std::uint64_t clears = 0;
        double t0 = 0, t1 = 0;
        int columns = 0;
        std::size_t next = 0;  // the first point not yet read
        int column = -1;       // the column being gathered; -1 before the first value
        std::size_t minAt = 0, maxAt = 0;
        bool gapSinceValue = false;
        std::vector<PlotPoint> done;  // the columns before `column`
    };
    // The same as above, reading only the points appended since the last call with `kept` for the
    // same window and columns; anything else (another window, clear()) starts it afresh.
    void decimate(double t0, double t1, int columns, std::vector<PlotPoint>& out,
                  Decimation& kept) const;

private:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Offsets within the block; kNone when the block has no value.
    struct Block {
        std::uint32_t first = kNone, last = kNone, min = kNone, max = kNone;
        bool gapBeforeFirst = false;  // a gap before the first value (or any, without values)
        bool gapAfterLast = false;    // a gap after the last value
    };

    std::vector<double> t_;
    std::vector<double> v_;
    std::vector<Block> blocks_;
    std::uint64_t clears_ = 0;  // tells a kept decimation that its points are gone
    double min_ = std::numeric_limits<double>::infinity();
    double max_ = -std::numeric_limits<double>::infinity();
};

// The column of time t in a window of `columns` columns from t0 to t1.
int columnOf(double t, double t0, double t1, int columns);

}  // namespace ostrel::ui
