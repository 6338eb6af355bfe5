// Shared by the sheet's widget tests: acting on the next modal dialog or message box that an
// exec() opens (from that exec()'s own event loop), and picking a drop-down row as a user would.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace vexor::sheet::testing {

// Runs `act` once on the next modal widget other than `outer`; gives up after a few seconds so
// that a dialog that never opens cannot keep a timer alive.
inline void whenModal(std::function<void(QWidget*)> act, QWidget* outer = nullptr) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, outer, act, tries] {
        QWidget* w = QApplication::activeModalWidget();
        if ((!w || w == outer) && ++*tries < 500) return;
        timer->stop();
        timer->deleteLater();
        if (w && w != outer) act(w);
    });
    timer->start();
}

// Answers the next message box with `button`, noting its caption and text.
struct MessageLog {
    std::vector<std::string> captions, texts;
    void answerNext(QMessageBox::StandardButton button = QMessageBox::Ok,
                    QWidget* outer = nullptr) {
        whenModal(
            [this, button](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box) return;
                captions.push_back(box->windowTitle().toStdString());
                texts.push_back(box->text().toStdString());
                box->button(button)->click();
            },
            outer);
    }
};

// A dialog's OK (or Cancel).
inline void press(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

// Types the text key by key, each key carrying its character, as a keyboard or an input method
// delivers it (QTest::keyClicks passes only Latin-1).
inline void typeText(QWidget* entry, const QString& text) {
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_unknown, c, {});
}

// A row chosen from the list, as the user does it (activated, not only the index).
inline void choose(QComboBox* combo, const QString& label) {
    const int row = combo->findText(label);
    combo->setCurrentIndex(row);
    emit combo->activated(row);
}

}  // namespace vexor::sheet::testing
