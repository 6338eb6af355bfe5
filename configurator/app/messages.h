// The configurator's numbered messages: message boxes with the caption "Configurator", each with
// its text, icon and buttons as the program's string table gives them.
// Threads: the user-interface thread only.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace vexor::app {

inline constexpr int kMsgSocketInit = 129;
inline constexpr int kMsgOutOfMemory = 130;
inline constexpr int kMsgInvalidAddress = 131;
inline constexpr int kMsgSelectServer = 132;
inline constexpr int kMsgNoInterfaces = 133;
inline constexpr int kMsgNotFound = 134;
inline constexpr int kMsgPasswordProtected = 135;
inline constexpr int kMsgPasswordError = 136;
inline constexpr int kMsgGetConfigFail = 137;
inline constexpr int kMsgFileNotExist = 138;
inline constexpr int kMsgOneServerOnly = 139;
inline constexpr int kMsgExportOk = 140;
inline constexpr int kMsgSameAddressFound = 142;
inline constexpr int kMsgSameAddressSetting = 143;
inline constexpr int kMsgFileFormat = 145;
inline constexpr int kMsgRefresh = 148;

inline const QString kAppTitle = QStringLiteral("Configurator");

struct MessageEntry {
    int id;
    const char* text;
    QMessageBox::Icon icon;
    bool yesNo;
};

// The entry of a numbered message; nullptr for a number the table lacks.
const MessageEntry* findMessage(int id);

// Shows message `id` (%1 replaced by `argument`); returns the button pressed (Ok, Yes or No).
QMessageBox::StandardButton showMessage(QWidget* parent, int id, const QString& argument = {});

// A message of no number with the caption "Configurator".
QMessageBox::StandardButton showText(QWidget* parent, const QString& text, QMessageBox::Icon icon);

}  // namespace vexor::app
