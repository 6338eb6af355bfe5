// The log view's model: two columns (action, data) over LogRows, and the log sink that the
// transaction and the decoders write through.
//
// Views learn about new rows once per turn of the event loop, not per row: a run adds its rows
// at full speed and the view catches up with one insertion when the loop runs again (also inside
// a modal box that a run shows). flush() does that at once.
// Error model: none. Thread rules: the user-interface thread only.
#pragma once

#include <QAbstractTableModel>

#include "tester/protocol/log_sink.h"
#include "tester/ui/log_rows.h"

namespace ostrel::ui {

class LogModel : public QAbstractTableModel, public LogSink {
    Q_OBJECT
public:
    explicit LogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The view hides its headers; screen readers still read them: "Action" and "Data", and no
    // row numbers.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void addLogRow(std::string_view action, std::string_view data) override;
    void addViewRow(std::string_view action) override;
    void setLastData(std::string_view data) override;

    // Removes every row from the view and empties the in-memory log.
    void clear();
    // Tells the views about the rows added and changed since the last flush.
    void flush();

    const LogRows& rows() const { return rows_; }

private:
    void scheduleFlush();

    LogRows rows_;
    int shown_ = 0;        // rows the views know about
    int changedRow_ = -1;  // a shown row whose data changed since the last flush
    bool flushPending_ = false;
};

}  // namespace ostrel::ui
