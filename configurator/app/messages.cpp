/*
 * Turns entries of the message table, and texts that have no number, into modal boxes captioned
 * kAppTitle. Every public function ends in run(), which picks the buttons, forces plain text and
 * blocks until the user answers.
 */
#include "configurator/app/messages.h"

#include <QPushButton>

namespace vexor::app {
namespace {

QMessageBox::StandardButton run(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                                bool yesNo) {
    // Only two button sets are used: Yes and No for a YesNo entry, and a single Ok for every other
    // entry.
    QMessageBox box(icon, kAppTitle, text,
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    box.setAccessibleName(kAppTitle);
    box.setAccessibleDescription(text);
    // Not a rich text: a server's name or a path must show as it is.
    box.setTextFormat(Qt::PlainText);
    // For a box built from standard buttons, exec() returns the pressed button's StandardButton
    // value, so the cast gives Ok, Yes or No.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

QMessageBox::Icon messageIcon(MessageSeverity severity) {
    switch (severity) {
        case MessageSeverity::None:
            return QMessageBox::NoIcon;
        case MessageSeverity::Information:
            return QMessageBox::Information;
        case MessageSeverity::Warning:
            return QMessageBox::Warning;
        case MessageSeverity::Critical:
            return QMessageBox::Critical;
        case MessageSeverity::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton showMessage(QWidget* parent, int id, const QString& argument) {
    const Message* m = findMessage(id);
    // An id that is not in the table shows nothing and reads as Ok, so a caller that tests for Yes
    // gets no Yes.
    if (!m) return QMessageBox::Ok;
    QString text = QString::fromUtf8(m->text.data(), static_cast<qsizetype>(m->text.size()));
    // The argument is substituted only when the text has a placeholder; it is ignored otherwise.
    if (text.contains(QLatin1String("%1"))) text = text.arg(argument);
    return run(parent, text, messageIcon(m->severity), m->buttons == MessageButtons::YesNo);
}

QMessageBox::StandardButton showText(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
    return run(parent, text, icon, false);
}

void showTaskMessage(QWidget* parent, const tasks::TaskMessage& message) {
    // Id 0, or an id the table lacks, falls back to the task's own text.
    if (message.id != 0 && findMessage(message.id))
        showMessage(parent, message.id);
    else
        showText(parent, QString::fromStdString(message.text), QMessageBox::Critical);
}

}  // namespace vexor::app
