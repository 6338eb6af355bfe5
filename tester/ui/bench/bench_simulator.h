// The window benchmarks' peer: ostrel-sim (a 4-component Dalen controller) on an ephemeral
// loopback port, and the main window opened to it over TCP.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/event_loop_stall.h"
#include "tester/ui/ip_address_edit.h"
#include "tester/ui/main_window.h"

namespace ostrel::ui::bench {

// The simulator's port; 0 when it does not start.
inline std::uint16_t startSimulator(QProcess& process) {
    process.setProgram(QStringLiteral(OV_BIN_DIR "/ostrel-sim"));
    process.setArguments({"--type", "5", "--tcp-port", "0"});
    process.start();
    if (!process.waitForStarted(5000)) return 0;
    std::uint16_t port = 0;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && process.waitForReadyRead(200)) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("tcp ")) port = line.mid(line.lastIndexOf(':') + 1).toUShort();
            if (line == "ready") return port;
        }
    }
    return 0;
}

// Picks a list item as the user does.
inline void choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    list->setCurrentIndex(index);
    emit list->activated(index);
}

// Opens the window's TCP link to the simulator as "Dalen/4" and picks the command.
inline void openTo(MainWindow& window, std::uint16_t port, const QString& command) {
    choose(window.softwareTypeList(), "Dalen/4");
    choose(window.communicationTypeList(), "Ethernet");
    window.ipAddressField()->setText("127.0.0.1");
    window.portNumberField()->setText(QString::number(port));
    window.openButton()->click();
    choose(window.commandList(), command);
}

// Runs auto resend (its interval already set) for `seconds` with `stall` measuring the event loop.
inline void autoResend(MainWindow& window, int seconds, ov::bench::StallMeter& stall) {
    window.startButton()->click();
    stall.start();
    QElapsedTimer sinceStart;
    sinceStart.start();
    while (sinceStart.elapsed() < seconds * 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    stall.stop();
    window.startButton()->click();
}

}  // namespace ostrel::ui::bench
