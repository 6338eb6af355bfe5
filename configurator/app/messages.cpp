#include "configurator/app/messages.h"

#include <QPushButton>

namespace vexor::app {
namespace {

constexpr MessageEntry kMessages[] = {
    {kMsgSocketInit, "Soket initial failure.", QMessageBox::NoIcon, false},
    {kMsgOutOfMemory, "Out of memory.", QMessageBox::Critical, false},
    {kMsgInvalidAddress, "Please input the valid IP address.", QMessageBox::Critical, false},
    {kMsgSelectServer, "Please select Vexor.", QMessageBox::Critical, false},
    {kMsgNoInterfaces, "Fail to get host network interface information.", QMessageBox::NoIcon,
     false},
    {kMsgNotFound, "Specified Vexor not found.", QMessageBox::Critical, false},
    {kMsgPasswordProtected,
     "Vexor %1 is password protected. Please select \"unlock\" function to get the rights.",
     QMessageBox::Critical, false},
    {kMsgPasswordError, "Password error. Please try again.", QMessageBox::Critical, false},
    {kMsgGetConfigFail, "Get Vexor Configuration fail.", QMessageBox::Critical, false},
    {kMsgFileNotExist, "File not exist.", QMessageBox::Critical, false},
    {kMsgOneServerOnly,
     "This function only supports one Vexor each time. Only select one Vexor and try again.",
     QMessageBox::Critical, false},
    {kMsgExportOk, "Export configuration to file OK.", QMessageBox::Information, false},
    {kMsgSameAddressFound,
     "Warning!\nThe same IP address Vexors with TCP Client/Pair Master mode setting detected. "
     "This will cause Configurator fail to configure Vexor correctly. Please make sure only one "
     "unique IP address Vexor with TCP Client/Pair Master  mode on LAN. Press \"Yes\" to continue "
     "or \"No\" to EXIT Configurator.",
     QMessageBox::Critical, true},
    {kMsgSameAddressSetting,
     "Warning!\nUse Configurator to set the same IP address Vexors  to TCP Client/Pair Master "
     "mode will fail . This will cause Configurator fail to configure Vexor correctly. Please make "
     "sure only one unique IP address Vexor with TCP Client/Pair Master mode on LAN. Press "
     "\"Yes\" to apply configuration or \"No\" to re-configure.",
     QMessageBox::Critical, true},
    {kMsgFileFormat, "File format error.", QMessageBox::Critical, false},
    {kMsgRefresh, "Do you want to refresh the Vexor information now?", QMessageBox::Question, true},
};

QMessageBox::StandardButton run(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                                bool yesNo) {
    QMessageBox box(icon, kAppTitle, text,
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    box.setAccessibleName(kAppTitle);
    box.setAccessibleDescription(text);
    // Not a rich text: a server's name or a path must show as it is.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

const MessageEntry* findMessage(int id) {
    for (const MessageEntry& m : kMessages)
        if (m.id == id) return &m;
    return nullptr;
}

QMessageBox::StandardButton showMessage(QWidget* parent, int id, const QString& argument) {
    const MessageEntry* m = findMessage(id);
    if (!m) return QMessageBox::Ok;
    QString text = QString::fromUtf8(m->text);
    if (text.contains(QLatin1String("%1"))) text = text.arg(argument);
    return run(parent, text, m->icon, m->yesNo);
}

QMessageBox::StandardButton showText(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
    return run(parent, text, icon, false);
}

}  // namespace vexor::app
