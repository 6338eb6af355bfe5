/*
 * Shows LogRows as a two-column table and batches what views hear about it. Each sink call stores
 * its row at once and queues at most one flush per turn of the event loop. That flush announces
 * every new row with one insertion and at most one data change. shown_ trails rows_.viewSize()
 * until then, and data() answers only for shown rows, so views never read past what they were
 * told. clear() resets the model at once and drops any pending data change.
 */
#include "tester/ui/log_model.h"

#include <QMetaObject>

namespace ostrel::ui {

LogModel::LogModel(QObject* parent) : QAbstractTableModel(parent) {}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int LogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return QString();
    return section == 0 ? QStringLiteral("Action") : QStringLiteral("Data");
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    // The tool tip shows a text that the column is too narrow for.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() ||
        index.row() >= shown_)
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const std::string_view text = index.column() == 0 ? rows_.viewAction(row) : rows_.viewData(row);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogModel::addLogRow(std::string_view action, std::string_view data) {
    rows_.addLogRow(action, data);
    scheduleFlush();
}

void LogModel::addViewRow(std::string_view action) {
    rows_.addViewRow(action);
    scheduleFlush();
}

void LogModel::setLastData(std::string_view data) {
    if (rows_.viewSize() == 0) return;
    rows_.setLastData(data);
    const int last = static_cast<int>(rows_.viewSize() - 1);
    // A row not yet shown needs no dataChanged: its insertion will carry the new data. Only the
    // last row ever changes, so one index is enough.
    if (last < shown_) {
        changedRow_ = last;
        scheduleFlush();
    }
}

void LogModel::clear() {
    beginResetModel();
    rows_.clear();
    shown_ = 0;
    changedRow_ = -1;
    endResetModel();
}

void LogModel::flush() {
    // Cleared first, so rows added while views react to these signals queue a new flush.
    flushPending_ = false;
    if (changedRow_ >= 0) {
        const int row = changedRow_;
        changedRow_ = -1;
        if (row < shown_) emit dataChanged(index(row, 1), index(row, 1), {Qt::DisplayRole});
    }
    const int total = static_cast<int>(rows_.viewSize());
    if (total > shown_) {
        beginInsertRows({}, shown_, total - 1);
        shown_ = total;
        endInsertRows();
    }
}

void LogModel::scheduleFlush() {
    if (flushPending_) return;
    flushPending_ = true;
    // Queued, so it runs on the next turn of any event loop, a modal box's included. A flush left
    // queued across clear() finds nothing to insert unless new rows came since.
    QMetaObject::invokeMethod(this, &LogModel::flush, Qt::QueuedConnection);
}

}  // namespace ostrel::ui
