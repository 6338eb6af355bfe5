// The configurator's message boxes, caption "Configurator": the numbered ones of the message table
// (configurator/protocol/message_table.h), drawn with the icon of their severity, and those of no
// number. Threads: the user-interface thread only.
#pragma once

#include <QMessageBox>
#include <QString>

#include "configurator/protocol/message_table.h"
#include "configurator/tasks/task_engine.h"

class QWidget;

namespace vexor::app {

inline const QString kAppTitle = QStringLiteral("Configurator");

// The box's icon for a severity of the table.
QMessageBox::Icon messageIcon(MessageSeverity severity);

// Shows message `id` (%1 replaced by `argument`); returns the button pressed (Ok, Yes or No).
QMessageBox::StandardButton showMessage(QWidget* parent, int id, const QString& argument = {});

// A message of no number with the caption "Configurator".
QMessageBox::StandardButton showText(QWidget* parent, const QString& text, QMessageBox::Icon icon);

// A message an engine or flow of configurator/tasks gives: numbered ones as showMessage() shows
// them, one of no number with the Critical icon.
void showTaskMessage(QWidget* parent, const tasks::TaskMessage& message);

}  // namespace vexor::app
