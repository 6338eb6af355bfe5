#include "tester/ui/command_log_window.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace ostrel::ui {

CommandLogWindow::CommandLogWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool),
      model_(new LogModel(this)),
      view_(new QTableView(this)),
      status_(new QLabel(this)),
      menu_(new QMenu(this)) {
    setWindowTitle(QStringLiteral("Command Log"));
    // Send shows the window; the focus stays with the form the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    view_->setModel(model_);
    view_->setShowGrid(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->horizontalHeader()->hide();
    view_->verticalHeader()->hide();
    // Fixed row heights keep the view cheap with millions of rows.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->setColumnWidth(0, kActionColumnWidth);
    view_->setColumnWidth(1, initialDataColumnWidth());
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The columns always fit the window (data column = client width - 155), so a horizontal
    // scroll bar would only ever scroll over the few pixels that the vertical one covers.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    status_->setWordWrap(true);
    status_->setContentsMargins(4, 2, 4, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(status_);

    menu_->addAction(QStringLiteral("Export Log..."), this, [this] { exportLog(); });
    menu_->addAction(QStringLiteral("Export Capture..."), this, [this] {
        const QString folder = QFileInfo(exportPath()).absolutePath();
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export Capture"),
                                         folder + QStringLiteral("/Ostrel Tester.pcapng"),
                                         QStringLiteral("Wireshark captures (*.pcapng)"));
        // Unlike the log export, the user chose this file: say when it could not be written.
        if (!path.isEmpty() && !exportCapture(path)) {
            QMessageBox::warning(this, QStringLiteral("Error"),
                                 QStringLiteral("Unable to write the capture file."));
        }
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // QMenu follows the layout direction, which is how the system drops its menus.
        menu_->popup(view_->viewport()->mapToGlobal(at));
    });
    // The status line below the view is part of the window too: the menu comes there as well.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(mapToGlobal(at)); });

    showStatistics();
    const int height = 480;
    resize(initialDataColumnWidth() + kDataColumnMargin, height);
}

int CommandLogWindow::initialDataColumnWidth() const {
    // The cell's text margins come on top of the text, and the vertical scroll bar, once there,
    // covers the column's right end.
    const int hexRow = view_->fontMetrics().horizontalAdvance(QStringLiteral("00 ").repeated(16)) +
                       12 + view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return std::max(kInitialDataColumnWidth, hexRow);
}

void CommandLogWindow::postRun(RunRequest run) {
    QMetaObject::invokeMethod(
        this, [this, run = std::move(run)] { handleRun(run); }, Qt::QueuedConnection);
}

void CommandLogWindow::handleRun(const RunRequest& run) {
    ++runsHandled_;
    if (runner_) {
        const RunOutcome outcome = runner_(run, *model_);
        statistics_.add(outcome);
        showStatistics();
    }
    model_->flush();
    view_->scrollToBottom();
}

void CommandLogWindow::clearLog() {
    model_->clear();
    capture_.clear();
    statistics_.clear();
    showStatistics();
}

QString CommandLogWindow::exportPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) return {};
    return folder + QStringLiteral("/Ostrel Tester.log");
}

bool CommandLogWindow::exportLog() {
    const QString path = exportPath();
    if (path.isEmpty()) return false;
    // A fresh account may have no documents folder yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return model_->rows().appendTo(QFile::encodeName(path).toStdString());
}

bool CommandLogWindow::exportCapture(const QString& path) {
    return capture::writeCapture(capture_, QFile::encodeName(path).toStdString());
}

void CommandLogWindow::showStatistics() {
    const RunStatistics& s = statistics_;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Round trips: %zu, timeouts: %zu, failed checks: %zu, NAKs: %zu\n"
                  "min %lld us, mean %lld us, p95 %lld us, max %lld us",
                  s.replies(), s.timeouts(), s.failedChecks(), s.naks(),
                  static_cast<long long>(s.minUs()), static_cast<long long>(s.meanUs()),
                  static_cast<long long>(s.p95Us()), static_cast<long long>(s.maxUs()));
    status_->setText(QString::fromUtf8(text));
}

void CommandLogWindow::fitDataColumn() {
    view_->setColumnWidth(1, std::max(0, width() - kDataColumnMargin));
}

void CommandLogWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDataColumn();
}

}  // namespace ostrel::ui
