// Helpers of the configurator window tests: vexor-sim on loopback, a protocol context that reaches
// it without touching the host tables, and a script that answers the modal dialogs one after the
// other as a user would.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configurator/app/main_window.h"
#include "configurator/app/task_dialog.h"
#include "configurator/config/families.h"
#include "configurator/tasks/tests/task_fixtures.h"

namespace vexor::app::testing {

// Not the default ports, nor those of the other configurator tests that may run meanwhile.
inline constexpr std::uint16_t kUdpPort = 43029;
inline constexpr std::uint16_t kTcpPort = 46000;

using vexor::testing::ip;

using ov::testing::SimProcess;

// vexor-sim on this test's ports.
inline bool startSim(SimProcess& sim, const std::vector<std::string>& servers) {
    return tasks::testing::startSim(sim, servers, kUdpPort, kTcpPort);
}

// A front end's context with short waits, reaching the simulator's ports, host tables untouched.
inline std::shared_ptr<ProtocolContext> simContext() {
    return tasks::testing::simContext(kUdpPort, kTcpPort);
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Clicks from the event loop, not inside the caller: a click that opens a modal box runs that box's
// loop, and a timer is not called again while its own call is still running.
inline void press(QAbstractButton* button) {
    QTimer::singleShot(0, button, &QAbstractButton::click);
}

// Answers the modal dialogs in turn: each step looks at the active modal widget and says whether
// it handled it. Every message box answered is recorded.
class ModalScript : public QObject {
public:
    struct Box {
        QString text;
        QMessageBox::Icon icon;
        QString caption;
    };
    using Step = std::function<bool(QWidget*)>;

    ModalScript() {
        connect(&timer_, &QTimer::timeout, this, &ModalScript::look);
        timer_.start(10);
    }
    ModalScript& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    bool done() const { return steps_.empty(); }
    std::vector<Box> boxes;
    std::vector<QString> seen;  // titles of the modal widgets handled

    // A message box, answered with `button`.
    ModalScript& box(QMessageBox::StandardButton button = QMessageBox::Ok) {
        return then([this, button](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b || !b->isVisible()) return false;
            boxes.push_back({b->text(), b->icon(), b->windowTitle()});
            press(b->button(button));
            return true;
        });
    }
    // A dialog with one line edit ("Input Password", "Search by IP Address"): types and presses
    // OK, or Cancel when `text` is null.
    ModalScript& type(const QString& title, const char* text) {
        return then([title, text](QWidget* w) {
            if (w->windowTitle() != title || !w->isVisible()) return false;
            auto* buttons = w->findChild<QDialogButtonBox*>();
            if (!text) {
                press(buttons->button(QDialogButtonBox::Cancel));
                return true;
            }
            w->findChild<QLineEdit*>()->setText(QString::fromLatin1(text));
            press(buttons->button(QDialogButtonBox::Ok));
            return true;
        });
    }
    // The property sheet: OK.
    ModalScript& sheetOk() {
        return then([](QWidget* w) {
            if (w->windowTitle() != QLatin1String("Configuration") || !w->isVisible()) return false;
            const auto boxes = w->findChildren<QDialogButtonBox*>();
            for (QDialogButtonBox* b : boxes)
                if (QPushButton* ok = b->button(QDialogButtonBox::Ok)) {
                    press(ok);
                    return true;
                }
            return false;
        });
    }
    // A task dialog: `onTick` sees it while it runs; pressed when its button reads `button`.
    ModalScript& task(const QString& title, const QString& button,
                      std::function<void(TaskDialog&)> onTick = {}) {
        return then([title, button, onTick](QWidget* w) {
            auto* d = qobject_cast<TaskDialog*>(w);
            if (!d || d->windowTitle() != title || !d->isVisible()) return false;
            if (onTick) onTick(*d);
            if (d->button()->text() != button) return false;
            press(d->button());
            return true;
        });
    }

private:
    void look() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || steps_.empty()) return;
        const QString title = w->windowTitle();
        if (steps_.front()(w)) {
            seen.push_back(title);
            steps_.pop_front();
        }
    }

    QTimer timer_;
    std::deque<Step> steps_;
};

// The texts of one column of a task dialog's list.
inline std::vector<std::string> column(const TaskDialog& d, int c) {
    std::vector<std::string> out;
    for (int i = 0; i < d.list()->topLevelItemCount(); ++i)
        out.push_back(d.list()->topLevelItem(i)->text(c).toStdString());
    return out;
}

// XDG_STATE_HOME points at a scratch folder (the backups go there) for the life of the object.
class ScratchState {
public:
    ScratchState() : old_(qgetenv("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", dir_.path().toUtf8());
    }
    ~ScratchState() {
        if (old_.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", old_);
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

}  // namespace vexor::app::testing
