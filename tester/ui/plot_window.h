// The "Plot" window: decoded values and round trips of the command log's runs as series over
// time, in seconds since the plot's first point.
//
// A series follows one value (a decoded label, or the round trip) of one command: every later run
// of that command adds a point, a run that failed (time-out, failed check, NAK, connection error)
// or did not decode the value adds a gap. Two-state flags ("Open"/"Closed") plot as 1 and 0.
// Decoded values share the left axis in the controller's own units; round trips have the right
// axis, in microseconds as the log shows them. With "Follow" checked both axes fit all points;
// unchecked (or after zooming with the mouse) they stay where they are while points keep arriving.
//
// Drawing: Qt Charts draws the axes, grid and legend; the lines are drawn from each series'
// min/max-per-pixel decimation over the visible time window, so a frame costs at most two points
// per pixel column. The view keeps each decimation: while the window stays, a frame reads only
// the points that arrived since the last one, and a full pass is left to a changed window.
//
// Error model: saveImage returns false, with the reason naming the file, when the file cannot be
// written or its name is refused (a symbolic link, another user's file). Thread rules: the
// user-interface thread only.
#pragma once

#include <QChartView>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tester/protocol/run_values.h"
#include "tester/ui/series_data.h"

class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;

namespace ostrel::ui {

class PlotView;

class PlotWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlotWindow(QWidget* parent = nullptr);
    ~PlotWindow() override;

    // A series of `label` (empty: the round trip) for every later run of `command`. Asking twice
    // for the same one adds nothing. Returns its index.
    int plot(const std::string& command, const std::string& label);
    // Adds one point (or gap) to each series that follows the run's command; with `onlySeries`
    // to that series alone.
    void addRun(const RunTable& table, std::size_t run, int onlySeries = -1);
    // Forgets every point; the series stay and the next point starts the time again at 0.
    void clear();
    bool saveImage(const QString& path, QString* reason = nullptr);
    void setFollowing(bool follow);
    bool following() const;

    std::size_t seriesCount() const { return series_.size(); }
    const SeriesData& seriesData(std::size_t i) const { return series_[i].data; }
    QString seriesName(std::size_t i) const;
    PlotView* view() const { return view_; }
    QValueAxis* timeAxis() const { return timeAxis_; }
    QValueAxis* valueAxis() const { return valueAxis_; }
    QValueAxis* roundTripAxis() const { return roundTripAxis_; }
    QPushButton* followButton() const { return follow_; }
    // Fits the axes now instead of at the next refresh (when following).
    void refresh();

private:
    struct Series {
        std::string command;
        std::string label;  // empty: the round trip
        SeriesData data;
        QLineSeries* legend;  // no points: it carries the name, colour and axes
    };
    void scheduleRefresh();
    void fitAxes();
    void chooseSaveFile();

    friend class PlotView;
    std::vector<Series> series_;
    std::optional<std::int64_t> originMs_;
    PlotView* view_;
    QValueAxis* timeAxis_;
    QValueAxis* valueAxis_;
    QValueAxis* roundTripAxis_;
    QPushButton* follow_;
    QTimer* refreshTimer_;
    bool fitting_ = false;
};

// The chart with the decimated lines drawn over it.
class PlotView : public QChartView {
    Q_OBJECT
public:
    PlotView(PlotWindow& window, QChart* chart);
    // Points drawn by the last frame, over all series (for tests and benchmarks).
    std::size_t pointsDrawn() const { return pointsDrawn_; }

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    PlotWindow& window_;
    std::vector<PlotPoint> scratch_;
    std::vector<SeriesData::Decimation> kept_;  // one per series
    std::size_t pointsDrawn_ = 0;
};

}  // namespace ostrel::ui
