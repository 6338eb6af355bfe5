#include "configurator/app/task_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "configurator/app/messages.h"

namespace vexor::app {
namespace {

constexpr int kTickMs = 100;

QString text(const std::string& s) {
    QString t = QString::fromStdString(s);
    while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    return t;
}

}  // namespace

TaskDialog::TaskDialog(std::shared_ptr<tasks::TaskEngine> engine, QWidget* parent)
    : QDialog(parent), engine_(std::move(engine)) {
    const QString title = QString::fromLatin1(engine_->title());
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    // A worker's news comes as a queued call into this thread; the hook goes with the dialog.
    engine_->setWake(
        [this] { QMetaObject::invokeMethod(this, &TaskDialog::onTick, Qt::QueuedConnection); });
    const tasks::TaskFrame frame = engine_->frame();
    if (frame == tasks::TaskFrame::Busy) {
        // Modal, so that the windows below take no input, but nothing to see and no focus taken.
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowOpacity(0.0);
        setFixedSize(1, 1);
        return;
    }
    auto* layout = new QVBoxLayout(this);

    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("Status line"));
    const bool search = frame == tasks::TaskFrame::Search;
    if (search || frame == tasks::TaskFrame::Progress) {
        auto* group =
            new QGroupBox(search ? QStringLiteral("Status") : QStringLiteral("Progress"), this);
        group->setAccessibleName(group->title());
        auto* inner = new QVBoxLayout(group);
        if (search) {
            auto* note = new QLabel(QStringLiteral("Searching for Vexor in the network. This may "
                                                   "take a few seconds, please wait."),
                                    group);
            note->setWordWrap(true);
            note->setAccessibleName(note->text());
            inner->addWidget(note);
        }
        inner->addWidget(status_);
        layout->addWidget(group);
    } else {
        status_->hide();
    }

    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setAccessibleName(title + QStringLiteral(" list"));
    list_->setTextElideMode(Qt::ElideRight);
    // Every row is one line of text: the view need not ask each changed row for its height, which
    // it did once per changed text on every tick.
    list_->setUniformRowHeights(true);
    const auto columns = engine_->columns();
    QStringList headings;
    for (const auto& c : columns) headings << QString::fromLatin1(c.heading);
    list_->setColumnCount(headings.size());
    list_->setHeaderLabels(headings);
    list_->header()->setDefaultAlignment(Qt::AlignCenter);
    list_->header()->setAccessibleName(title + QStringLiteral(" columns"));
    list_->header()->setStretchLastSection(false);
    int width = 0;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        list_->setColumnWidth(i, columns[i].width);
        width += columns[i].width;
    }
    list_->setMinimumWidth(width + 24);
    list_->setMinimumHeight(search ? 320 : 200);
    layout->addWidget(list_);

    button_ = new QPushButton(QStringLiteral("Stop"), this);
    button_->setAccessibleName(button_->text());
    button_->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button_);
    row->addStretch();
    layout->addLayout(row);
    connect(button_, &QPushButton::clicked, this, &TaskDialog::onButton);

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &TaskDialog::onTick);
}

TaskDialog::~TaskDialog() {
    engine_->setWake(nullptr);
}

int TaskDialog::exec() {
    if (!started_) {
        started_ = true;
        engine_->start();
        show_();
        const tasks::TaskMessage message = engine_->message();
        if (message.id != 0 || !message.text.empty()) {
            // Shown over the opened dialog, which stays with its empty list.
            QTimer::singleShot(0, this, [this, message] { showTaskMessage(this, message); });
        }
        if (engine_->ticking()) timer_.start();
    }
    if (engine_->frame() != tasks::TaskFrame::Busy) return QDialog::exec();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = QDialog::exec();
    QApplication::restoreOverrideCursor();
    return result;
}

void TaskDialog::onTick() {
    engine_->tick();
    show_();
    if (!engine_->ticking()) timer_.stop();
    finishIfEnded();
}

void TaskDialog::onButton() {
    engine_->stop();
    show_();
    finishIfEnded();
}

void TaskDialog::reject() {
    engine_->stopKey();
    show_();
    finishIfEnded();
}

void TaskDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        engine_->stopKey();
        show_();
        finishIfEnded();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TaskDialog::finishIfEnded() {
    if (!engine_->ended() || !isVisible()) return;
    timer_.stop();
    done(engine_->outcome() == tasks::TaskOutcome::Ok ? QDialog::Accepted : QDialog::Rejected);
}

void TaskDialog::show_() {
    if (!list_) return;  // a busy state shows nothing
    const auto rows = engine_->rows();
    const int columns = list_->columnCount();
    while (list_->topLevelItemCount() > static_cast<int>(rows.size()))
        delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
    // New rows are filled before they join the list, and join it at once: one insertion for the
    // view instead of one per row and text.
    const int shown = list_->topLevelItemCount();
    QList<QTreeWidgetItem*> added;
    while (shown + added.size() < static_cast<int>(rows.size())) {
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < list_->columnCount(); ++c) item->setTextAlignment(c, Qt::AlignCenter);
        added.append(item);
    }
    // The width of every shown text is kept with it: measuring the texts of a few hundred rows on
    // every tick would take the window's thread for milliseconds.
    textWidths_.resize(rows.size() * static_cast<std::size_t>(columns), 0);
    const QFontMetrics metrics = list_->fontMetrics();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        QTreeWidgetItem* item = i < shown ? list_->topLevelItem(i) : added[i - shown];
        for (int c = 0; c < static_cast<int>(rows[i].size()) && c < list_->columnCount(); ++c) {
            const QString t = QString::fromStdString(rows[i][c]);
            if (item->text(c) == t) continue;
            item->setText(c, t);
            textWidths_[static_cast<std::size_t>(i * columns + c)] = metrics.horizontalAdvance(t);
        }
    }
    list_->addTopLevelItems(added);
    // A column as wide as the engine asks, or wider when this font's texts would not fit.
    bool grew = false;
    for (int c = 0; c < list_->columnCount(); ++c) {
        int wanted = list_->columnWidth(c);
        for (std::size_t k = static_cast<std::size_t>(c); k < textWidths_.size();
             k += static_cast<std::size_t>(columns))
            wanted = std::max(wanted, textWidths_[k] + 16);
        if (wanted > list_->columnWidth(c)) {
            list_->setColumnWidth(c, wanted);
            grew = true;
        }
    }
    if (grew) {
        int width = 0;
        for (int c = 0; c < list_->columnCount(); ++c) width += list_->columnWidth(c);
        list_->setMinimumWidth(width + 24);
    }
    const QString status = text(engine_->statusText());
    if (status_->text() != status) status_->setText(status);
    const QString button = QString::fromStdString(engine_->buttonText());
    if (button_->text() != button) {
        button_->setText(button);
        button_->setAccessibleName(button);
    }
}

}  // namespace vexor::app
