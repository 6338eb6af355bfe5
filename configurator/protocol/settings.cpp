/*
 * Keeps one process-wide settings object, built on its first use, and an atomic message hook that
 * raiseMessage calls only when one is installed.
 */
#include "configurator/protocol/settings.h"

#include <atomic>

namespace vexor {
namespace {
std::atomic<MessageHandler> g_messageHandler{nullptr};
}

ProtocolSettings& protocolSettings() {
    static ProtocolSettings settings;
    return settings;
}

void setMessageHandler(MessageHandler handler) {
    g_messageHandler.store(handler);
}

void raiseMessage(int messageId) {
    if (MessageHandler h = g_messageHandler.load()) h(messageId);
}

}  // namespace vexor
