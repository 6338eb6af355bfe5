// The configurator's numbered messages: each one's text, how grave it is and which buttons answer
// it. Every layer names a message by its number; the window draws the box (caption
// "Configurator", an icon for the severity) and vxcfg prints the text, both from this one table.
// Threads: constant data, read from any thread.
#pragma once

#include <string_view>

namespace vexor {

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

// None draws no icon at all (two of the table's messages have none).
enum class MessageSeverity { None, Information, Warning, Critical, Question };
enum class MessageButtons { Ok, YesNo };

struct Message {
    int id;
    std::string_view text;  // "%1" stands for the message's argument where it takes one
    MessageSeverity severity;
    MessageButtons buttons;
};

inline constexpr Message kMessages[] = {
    {kMsgSocketInit, "Soket initial failure.", MessageSeverity::None, MessageButtons::Ok},
    {kMsgOutOfMemory, "Out of memory.", MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgInvalidAddress, "Please input the valid IP address.", MessageSeverity::Critical,
     MessageButtons::Ok},
    {kMsgSelectServer, "Please select Vexor.", MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgNoInterfaces, "Fail to get host network interface information.", MessageSeverity::None,
     MessageButtons::Ok},
    {kMsgNotFound, "Specified Vexor not found.", MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgPasswordProtected,
     "Vexor %1 is password protected. Please select \"unlock\" function to get the rights.",
     MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgPasswordError, "Password error. Please try again.", MessageSeverity::Critical,
     MessageButtons::Ok},
    {kMsgGetConfigFail, "Get Vexor Configuration fail.", MessageSeverity::Critical,
     MessageButtons::Ok},
    {kMsgFileNotExist, "File not exist.", MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgOneServerOnly,
     "This function only supports one Vexor each time. Only select one Vexor and try again.",
     MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgExportOk, "Export configuration to file OK.", MessageSeverity::Information,
     MessageButtons::Ok},
    {kMsgSameAddressFound,
     "Warning!\nThe same IP address Vexors with TCP Client/Pair Master mode setting detected. "
     "This will cause Configurator fail to configure Vexor correctly. Please make sure only one "
     "unique IP address Vexor with TCP Client/Pair Master  mode on LAN. Press \"Yes\" to continue "
     "or \"No\" to EXIT Configurator.",
     MessageSeverity::Critical, MessageButtons::YesNo},
    {kMsgSameAddressSetting,
     "Warning!\nUse Configurator to set the same IP address Vexors  to TCP Client/Pair Master "
     "mode will fail . This will cause Configurator fail to configure Vexor correctly. Please make "
     "sure only one unique IP address Vexor with TCP Client/Pair Master mode on LAN. Press "
     "\"Yes\" to apply configuration or \"No\" to re-configure.",
     MessageSeverity::Critical, MessageButtons::YesNo},
    {kMsgFileFormat, "File format error.", MessageSeverity::Critical, MessageButtons::Ok},
    {kMsgRefresh, "Do you want to refresh the Vexor information now?", MessageSeverity::Question,
     MessageButtons::YesNo},
};

// The entry of a numbered message; nullptr for a number the table lacks.
constexpr const Message* findMessage(int id) {
    for (const Message& m : kMessages)
        if (m.id == id) return &m;
    return nullptr;
}

// The text of a numbered message; empty for a number the table lacks.
constexpr std::string_view messageText(int id) {
    const Message* m = findMessage(id);
    return m ? m->text : std::string_view{};
}

}  // namespace vexor
