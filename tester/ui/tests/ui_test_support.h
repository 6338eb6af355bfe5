// Helpers of the widget tests: answering modal boxes, choosing list items as the user does,
// waiting on conditions, a scratch home directory, a TCP peer and the simulator process.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"
#include "tests/support/sim_process.h"

namespace ostrel::ui::testing {

// Answers modal message boxes with OK after holdMs, recording caption, text and icon, and the
// largest number of boxes that were open at the same time.
class BoxAnswerer : public QObject {
public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
    };

    explicit BoxAnswerer(int holdMs = 0) : holdMs_(holdMs) {
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::look);
        timer_.start(5);
    }

    std::vector<Box> boxes;
    int mostOpenAtOnce = 0;

private:
    void look() {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++open;
        mostOpenAtOnce = std::max(mostOpenAtOnce, open);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (box != current_) {
            current_ = box;
            shown_.start();
        }
        if (shown_.elapsed() < holdMs_) return;
        boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        current_ = nullptr;
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
    int holdMs_;
    QMessageBox* current_ = nullptr;
    QElapsedTimer shown_;
};

// Picks an item as the user does: the selection changes and the list reports it as activated.
inline void choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}
inline void choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    choose(list, index);
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// HOME points at a fresh directory for the life of the object, so that the documents folder
// (HOME/Documents without a user-dirs file) is a scratch one.
class ScratchHome {
public:
    ScratchHome() : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", dir_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/.config").toUtf8());
    }
    ~ScratchHome() {
        qputenv("HOME", oldHome_);
        if (oldConfig_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
    QString path() const { return dir_.path(); }
    QString logFile() const { return dir_.path() + "/Documents/Ostrel Tester.log"; }

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

// A loopback TCP listener on an ephemeral port. With closeOnAccept, every connection it accepts
// (when the event loop polls it through accept()) is closed at once.
class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();
    std::uint16_t port() const { return port_; }
    // Accepts a pending connection and closes it; false when none was waiting.
    bool acceptAndClose();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closedPort();

// Chooses the software type, opens Ethernet to the simulator and selects the command.
inline void openToSimulator(MainWindow& window, const ov::testing::SimProcess& sim,
                            const QString& type, const QString& command) {
    choose(window.softwareTypeList(), type);
    choose(window.communicationTypeList(), "Ethernet");
    window.ipAddressField()->setText("127.0.0.1");
    window.portNumberField()->setText(QString::number(sim.port()));
    window.openButton()->click();
    ASSERT_TRUE(window.link().isTcpOpen());
    choose(window.commandList(), command);
}

}  // namespace ostrel::ui::testing
