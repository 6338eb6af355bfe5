/*
 * Plots values from logged runs against time in a chart window. plot adds or finds a series for a
 * command and a value label; an empty label means round-trip time on a right-hand axis. addRun
 * appends one point per matching series from a run table, and scheduleRefresh coalesces updates
 * into one refresh per timer interval. The chart's line series receive no points and act as legend
 * entries; PlotView::drawForeground draws each series itself from its data, decimated to the
 * plot's pixel columns and clipped to the plot area. While Follow is checked, refresh fits the
 * axes to the data, and any axis change not made by fitAxes, such as a rubber-band zoom, turns
 * Follow off.
 */
#include "tester/ui/plot_window.h"

#include <QBuffer>
#include <QChart>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "common/safe_writes.h"

namespace ostrel::ui {
namespace {

// Delay between the first new point and the refresh that shows it; points arriving within it share
// one repaint.
constexpr int kRefreshMs = 40;

// Colours cycle through eight entries by creation index, so the ninth series reuses the first
// colour.
QColor colourOf(std::size_t index) {
    static const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                      QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                      QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                      QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    return kColours[index % std::size(kColours)];
}

// A range that shows every value with a little room; a flat line gets a unit either side.
std::pair<double, double> paddedRange(double lo, double hi) {
    // !(lo <= hi) also catches NaN and the ±infinity that fitAxes leaves for a side with no
    // values, giving 0..1. Example: lo 10, hi 30 pads 1 either side, giving 9..31; lo = hi = 5
    // gives 4..6.
    if (!(lo <= hi)) return {0.0, 1.0};
    if (hi - lo < 1e-9) return {lo - 1.0, hi + 1.0};
    const double pad = (hi - lo) * 0.05;
    return {lo - pad, hi + pad};
}

// The axis from lo to hi widened to whole steps of 1, 2 or 5 times a power of ten, at most
// `ticks` of them; nothing is set when it already shows that range.
void setNiceRange(QValueAxis* axis, double lo, double hi, int ticks) {
    // The 1e-9 floor keeps log10 finite for a zero span. Worked example: lo 0, hi 37, ticks 8
    // gives base 1, and step tries 1 (37 steps), 2 (18.5) and 5 (7.4, at most 8), stopping at 5
    // for a range of 0..40.
    const double span = std::max(hi - lo, 1e-9);
    const double base = std::pow(10.0, std::floor(std::log10(span / ticks)));
    double step = base;
    for (double factor : {2.0, 5.0, 10.0}) {
        if (span / step <= ticks) break;
        step = base * factor;
    }
    const double from = std::floor(lo / step) * step, to = std::ceil(hi / step) * step;
    // An exact match returns early, so refitting unchanged data emits no rangeChanged and causes
    // no chart relayout.
    if (axis->min() == from && axis->max() == to && axis->tickInterval() == step) return;
    // Dynamic ticks anchored at 0 fall on multiples of step, which are the ends computed above.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0.0);
    axis->setTickInterval(step);
    axis->setRange(from, to);
}

}  // namespace

PlotWindow::PlotWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      timeAxis_(new QValueAxis(this)),
      valueAxis_(new QValueAxis(this)),
      roundTripAxis_(new QValueAxis(this)),
      follow_(new QPushButton(QStringLiteral("Follow"), this)),
      refreshTimer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Plot"));
    setAccessibleName(QStringLiteral("Plot"));

    // The chart is created without a parent and handed to the view below, which takes ownership of
    // it.
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_->setTitleText(QStringLiteral("time (s)"));
    valueAxis_->setTitleText(QStringLiteral("value"));
    roundTripAxis_->setTitleText(QStringLiteral("round trip (\u00b5s)"));
    // %g drops trailing zeros; every axis starts at 0..1 until data arrives.
    for (QValueAxis* axis : {timeAxis_, valueAxis_, roundTripAxis_}) {
        axis->setLabelFormat(QStringLiteral("%g"));
        axis->setRange(0, 1);
    }
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    chart->addAxis(roundTripAxis_, Qt::AlignRight);
    // Hidden until plot adds a round-trip series.
    roundTripAxis_->setVisible(false);

    view_ = new PlotView(*this, chart);
    view_->setAccessibleName(QStringLiteral("Plot"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::RectangleRubberBand);

    follow_->setCheckable(true);
    follow_->setChecked(true);
    follow_->setToolTip(QStringLiteral("Fit the axes to every point as points arrive"));
    // Checking Follow again refits at once; unchecking it keeps the current zoom.
    connect(follow_, &QPushButton::toggled, this, [this](bool on) {
        if (on) refresh();
    });
    auto* save = new QPushButton(QStringLiteral("Save Image..."), this);
    connect(save, &QPushButton::clicked, this, &PlotWindow::chooseSaveFile);
    auto* clearButton = new QPushButton(QStringLiteral("Clear"), this);
    connect(clearButton, &QPushButton::clicked, this, &PlotWindow::clear);

    // Zooming with the mouse stops following, or the next point would undo it.
    for (QValueAxis* axis : {timeAxis_, valueAxis_, roundTripAxis_}) {
        connect(axis, &QValueAxis::rangeChanged, this, [this] {
            if (!fitting_) setFollowing(false);
        });
    }

    // Single shot, so scheduleRefresh's isActive check starts it once per burst of points rather
    // than once per point.
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &PlotWindow::refresh);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(follow_);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(clearButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    resize(720, 460);
}

PlotWindow::~PlotWindow() = default;

// An empty label names the round-trip series. When two commands plot the same label, each name
// gets its command in brackets; a label used once keeps its bare name.
QString PlotWindow::seriesName(std::size_t i) const {
    const Series& s = series_[i];
    QString name = s.label.empty() ? QStringLiteral("Round Trip") : QString::fromStdString(s.label);
    // The same value of two commands needs the command to tell them apart.
    const bool shared = std::any_of(series_.begin(), series_.end(), [&](const Series& other) {
        return &other != &s && other.label == s.label;
    });
    if (shared) name += QStringLiteral(" (%1)").arg(QString::fromStdString(s.command));
    return name;
}

// A repeated command/label pair returns the existing index and adds nothing. A new series gets the
// next colour, the time axis and either the round-trip or the value axis; then all names are
// recomputed, because the new series can make an existing label shared.
int PlotWindow::plot(const std::string& command, const std::string& label) {
    for (std::size_t i = 0; i < series_.size(); ++i) {
        if (series_[i].command == command && series_[i].label == label) return static_cast<int>(i);
    }
    auto* legend = new QLineSeries(this);
    QPen pen(colourOf(series_.size()));
    pen.setWidthF(1.5);
    legend->setPen(pen);
    view_->chart()->addSeries(legend);
    legend->attachAxis(timeAxis_);
    if (label.empty()) {
        legend->attachAxis(roundTripAxis_);
        roundTripAxis_->setVisible(true);
    } else {
        legend->attachAxis(valueAxis_);
    }
    series_.push_back({command, label, {}, legend});
    for (std::size_t i = 0; i < series_.size(); ++i) series_[i].legend->setName(seriesName(i));
    scheduleRefresh();
    return static_cast<int>(series_.size() - 1);
}

// Adds a point to every series of the run's command, or only to series onlySeries when it is 0 or
// more. The first point after a clear fixes the time origin, so t is in seconds since that run; a
// failed run or a missing column or cell adds NaN, which drawForeground shows as a gap.
void PlotWindow::addRun(const RunTable& table, std::size_t run, int onlySeries) {
    const RunHeader header = table.header(run);
    bool added = false;
    for (std::size_t i = 0; i < series_.size(); ++i) {
        Series& s = series_[i];
        if (s.command != header.command) continue;
        if (onlySeries >= 0 && static_cast<int>(i) != onlySeries) continue;
        if (!originMs_) originMs_ = header.timeMs;
        const double t = static_cast<double>(header.timeMs - *originMs_) / 1000.0;
        double value = std::nan("");
        if (header.result == RunResult::Passed) {
            if (s.label.empty()) {
                // Round-trip series plot the run's round trip in microseconds, the unit named on
                // that axis.
                value = static_cast<double>(header.roundTripUs);
            } else if (const auto column = table.findColumn(s.label)) {
                if (const RunTable::Cell* cell = table.find(run, *column)) {
                    // If plotLevel yields no value, the point stays NaN.
                    value = plotLevel(table, *cell).value_or(value);
                }
            }
        }
        // Taking the max with the last time keeps times non-decreasing: with a last time of 3.2 s,
        // a run stamped 3.0 s is stored at 3.2 s.
        s.data.append(std::max(t, s.data.lastTime()), value);
        added = true;
    }
    if (added) scheduleRefresh();
}

// Series and their legend entries stay; only points and the time origin go, and refresh redraws at
// once instead of waiting for the timer.
void PlotWindow::clear() {
    for (Series& s : series_) s.data.clear();
    originMs_.reset();
    refresh();
}

void PlotWindow::setFollowing(bool follow) {
    follow_->setChecked(follow);
}

bool PlotWindow::following() const {
    return follow_->isChecked();
}

void PlotWindow::scheduleRefresh() {
    if (!refreshTimer_->isActive()) refreshTimer_->start();
}

void PlotWindow::refresh() {
    // Stopping the timer means a direct call also absorbs any pending scheduled refresh.
    refreshTimer_->stop();
    if (following()) fitAxes();
    // New points change the plot area only; the chart repaints axes and legend itself when they
    // change.
    QChart* chart = view_->chart();
    // The plot area is mapped from chart to view coordinates and grown by 2 pixels for line width
    // and antialiasing; repainting it makes drawForeground redraw the series.
    const QRect area = view_->mapFromScene(chart->mapRectToScene(chart->plotArea())).boundingRect();
    view_->viewport()->update(area.adjusted(-2, -2, 2, 2));
}

void PlotWindow::fitAxes() {
    // end starts at 1, so the time axis spans at least 0..1 s. Slot 0 collects the value series
    // and slot 1 the round-trip series.
    double end = 1.0;
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (const Series& s : series_) {
        end = std::max(end, s.data.lastTime());
        if (!s.data.hasValues()) continue;
        const int k = s.label.empty() ? 1 : 0;
        lo[k] = std::min(lo[k], s.data.minValue());
        hi[k] = std::max(hi[k], s.data.maxValue());
    }
    // Whole ticks (1, 2 or 5 times a power of ten) and axes that end on a tick: an axis changes,
    // and the chart lays itself out again, only when a point passes its last tick.
    fitting_ = true;
    setNiceRange(timeAxis_, 0.0, end, 8);
    const auto [vLo, vHi] = paddedRange(lo[0], hi[0]);
    setNiceRange(valueAxis_, vLo, vHi, 6);
    const auto [rLo, rHi] = paddedRange(lo[1], hi[1]);
    // Round-trip times are not negative, so padding never takes that axis below 0.
    setNiceRange(roundTripAxis_, std::max(0.0, rLo), rHi, 6);
    fitting_ = false;
}

// refresh runs first so that a followed plot is fitted before it is captured. A path ending in
// .svg, in any case, is rendered through an SVG generator; any other path is saved as PNG whatever
// its suffix.
bool PlotWindow::saveImage(const QString& path, QString* reason) {
    refresh();
    // The image is made in memory and then replaces the file whole, so that a name planted in a
    // shared folder is refused instead of followed.
    QBuffer image;
    image.open(QIODevice::WriteOnly);
    bool made = false;
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&image);
        svg.setSize(view_->size());
        svg.setViewBox(QRect(QPoint(0, 0), view_->size()));
        svg.setTitle(QStringLiteral("Plot"));
        QPainter painter;
        if (painter.begin(&svg)) {
            view_->render(&painter, QRectF(QPointF(0, 0), view_->size()),
                          view_->viewport()->rect());
            made = painter.end();
        }
    } else {
        made = view_->grab().save(&image, "PNG");
    }
    // If rendering failed, replaceFile is not called and this message is the reason reported.
    std::string error = path.toStdString() + ": the image could not be made";
    const QByteArray& bytes = image.data();
    if (made && ov::replaceFile(QFile::encodeName(path).toStdString(), bytes.constData(),
                                static_cast<std::size_t>(bytes.size()), error))
        return true;
    if (reason) *reason = QString::fromStdString(error);
    return false;
}

// Defaults to plot.png in the pictures folder. A name without .png or .svg gets the chosen
// filter's suffix, so saveImage picks the format from the final name; for example, run1 with the
// SVG filter becomes run1.svg.
void PlotWindow::chooseSaveFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QString filter;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save Image"), folder + QStringLiteral("/plot.png"),
        QStringLiteral("PNG image (*.png);;SVG image (*.svg)"), &filter);
    if (path.isEmpty()) return;
    QString file = path;
    if (!file.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) &&
        !file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
        file += filter.startsWith(QStringLiteral("SVG")) ? QStringLiteral(".svg")
                                                         : QStringLiteral(".png");
    QString reason;
    if (!saveImage(file, &reason)) {
        QMessageBox::warning(
            this, QStringLiteral("Error"),
            QStringLiteral("Unable to write the image to %1.\n%2").arg(file, reason));
    }
}

// The view is parented to the window and keeps a reference to it, which drawForeground uses to
// read the axes and series.
PlotView::PlotView(PlotWindow& window, QChart* chart)
    : QChartView(chart, &window), window_(window) {}

// Draws the series over the chart after the base foreground. For each series, decimate reduces the
// points in the visible time range to the area's pixel columns, using that series' kept_ entry and
// filling scratch_, and both buffers are reused between paints; pointsDrawn_ sums the points drawn
// in this paint.
void PlotView::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    QChart* c = chart();
    const QRectF area = c->mapRectToScene(c->plotArea());
    pointsDrawn_ = 0;
    // A collapsed plot area draws nothing and leaves the count at 0.
    if (area.width() < 1 || area.height() < 1) return;
    const double t0 = window_.timeAxis_->min(), t1 = window_.timeAxis_->max();
    const int columns = static_cast<int>(std::ceil(area.width()));

    painter->save();
    painter->setClipRect(area);
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPolygonF line;
    kept_.resize(window_.series_.size());
    for (std::size_t k = 0; k < window_.series_.size(); ++k) {
        const PlotWindow::Series& s = window_.series_[k];
        const QValueAxis* axis = s.label.empty() ? window_.roundTripAxis_ : window_.valueAxis_;
        const double y0 = axis->min(), y1 = axis->max();
        // An empty or inverted axis range would break the scale below, so that series is skipped.
        if (!(y1 > y0) || !(t1 > t0)) continue;
        s.data.decimate(t0, t1, columns, scratch_, kept_[k]);
        pointsDrawn_ += scratch_.size();
        const double sx = area.width() / (t1 - t0), sy = area.height() / (y1 - y0);
        // One pixel wide: the painter's fast line drawing, where a wider pen makes it fill an
        // outline of the whole polyline (tens of milliseconds for a few hundred spiky points). A
        // dense series is a zigzag of min/max columns that looks the same without antialiasing.
        QPen pen = s.legend->pen();
        pen.setWidthF(1.0);
        // Antialiasing stays on only when no more points than pixel columns remain.
        painter->setRenderHint(QPainter::Antialiasing,
                               scratch_.size() <= static_cast<std::size_t>(columns));
        painter->setPen(pen);
        painter->setBrush(pen.color());
        const auto drawLine = [&] {
            if (line.size() == 1) {
                // A value between two gaps: a dot, or it would not show at all.
                painter->drawEllipse(line.front(), 1.5, 1.5);
            } else if (line.size() > 1) {
                painter->drawPolyline(line);
            }
            line.clear();
        };
        // A NaN value ends the current polyline, so failed runs show as gaps; screen y grows
        // downward, so values are measured up from area.bottom().
        for (const PlotPoint& p : scratch_) {
            if (std::isnan(p.v)) {
                drawLine();
                continue;
            }
            line.append(QPointF(area.left() + (p.t - t0) * sx, area.bottom() - (p.v - y0) * sy));
        }
        drawLine();
    }
    painter->restore();
}

}  // namespace ostrel::ui
