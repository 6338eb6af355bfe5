/*
 * Holds the fixed 128-slot table that names each configuration setting and answers two lookups on
 * it: findItem turns an internal key into a slot, and dictionaryItem turns a slot into its four
 * texts. The export writers use them in that order, looking up a key's slot and then printing that
 * slot's description above an entry. The table is constexpr and never changes, so both functions
 * read it from any thread without locking. Slots 0 to 115 are filled in; the remaining slots are
 * value-initialised, so their four pointers are null, and both functions treat a null key as an
 * empty slot. Several slots share a file key or a description (OPMode, IOControl, "[TCP port
 * number]"), but each internal key appears once, so a key lookup has a single answer.
 */
#include "configurator/config/dictionary.h"

#include <array>
#include <cstring>

namespace vexor::config {
namespace {

// Slots 116 to 127 stay empty (all four texts "").
constexpr std::array<DictionaryItem, kDictionarySlots> kDictionary = {{
    {"uchar", "D_CONF_1_SUM", "NULL", "[NULL]"},                                            // 0
    {"ulong", "D_CONF_KELTMARK", "NULL", "[NULL]"},                                         // 1
    {"uchar", "D_CONF_MODEL_NAME", "ModelName", "[Model Name]"},                            // 2
    {"uchar", "D_CONF_NODE_NAME", "ServerName", "[Server Name]"},                           // 3
    {"uchar", "D_CONF_PASSWORD", "Password", "[Server password]"},                          // 4
    {"ulong", "D_CONF_NODE_IPADDR", "IPAddress", "[Server IP address]"},                    // 5
    {"ulong", "D_CONF_NODE_IPMASK", "Netmask", "[netmask]"},                                // 6
    {"ulong", "D_CONF_NODE_GATEWAY", "Gateway", "[gateway address]"},                       // 7
    {"ulong", "D_CONF_NODE_REMOTEIP", "RemoteIP", "[Remote IP address]"},                   // 8
    {"uchar", "D_CONF_NODE_NETTYPE", "NULL", "[NULL]"},                                     // 9
    {"uchar", "D_CONF_NODE_DHCP", "DHCPflag", "[DHCP]"},                                    // 10
    {"ulong", "D_CONF_DHCP_IPADDR", "NULL", "[NULL]"},                                      // 11
    {"ulong", "D_CONF_DHCP_IPMASK", "NULL", "[NULL]"},                                      // 12
    {"ulong", "D_CONF_DHCP_GATEWAY", "NULL", "[NULL]"},                                     // 13
    {"uchar", "D_CONF_ASYNC_VCTYPE", "OPMode", "[OP mode (Hex)]"},                          // 14
    {"uchar", "D_CONF_ASYNC_IF_TYPE", "InterFace", "[Interface]"},                          // 15
    {"uchar", "D_CONF_ASYNC_485_MODE", "485Mode", "[RS-485 Mode]"},                         // 16
    {"uchar", "D_CONF_ASYNC_BAUD", "BaudRate", "[Baud Rate]"},                              // 17
    {"uchar", "D_CONF_ASYNC_IOCTL_211", "IOControl", "[IO Control (Hex)]"},                 // 18
    {"uchar", "D_CONF_ASYNC_FLOW", "FlowControl", "[Flow Control]"},                        // 19
    {"uchar", "D_CONF_ASYNC_FIFO", "UARTfifo", "[UART FIFO]"},                              // 20
    {"uchar", "D_CONF_ASYNC_ADTYPE", "AutoDisc", "[Auto Disconnect]"},                      // 21
    {"ushort", "D_CONF_ASYNC_ADTIME", "InactivityT", "[Inactivity Time]"},                  // 22
    {"uchar", "D_CONF_ASYNC_TCPALIVE", "TCPAlive", "[TCP alive check time]"},               // 23
    {"uchar", "D_CONF_IS_CHANGED", "NULL", "[NULL]"},                                       // 24
    {"ushort", "D_CONF_TCP_REXMIT_MS", "NULL", "[Retransmit]"},                             // 25
    {"ushort", "D_CONF_SIO_POLL_MS", "NULL", "[NULL]"},                                     // 26
    {"ulong", "D_CONF_ASPP_LINK_TABLE_ipaddr", "AccessIP", "[Access Control IP address]"},  // 27
    {"ulong", "D_CONF_ASPP_LINK_TABLE_netmask", "AccessMask", "[Access Control Netmask]"},  // 28
    {"ushort", "D_CONF_ASPP_LINK_TABLE_portflags", "AccessPFlag",
     "[Access Control IP port flag (Hex)]"},                              // 29
    {"ushort", "D_CONF_UDP_PNO", "UDPport", "[UDP Connect local port]"},  // 30
    {"ulong", "D_CONF_UDP_TABLE_sip_begin", "UDPSIPBegin",
     "[UDP Connect LAN to serial Source Begin IP address]"},  // 31
    {"ulong", "D_CONF_UDP_TABLE_sip_end", "UDPSIPEnd",
     "[UDP Connect LAN to serial Source End IP address]"},  // 32
    {"ulong", "D_CONF_UDP_TABLE_dip_begin", "UDPDIPBegin",
     "[UDP Connect serial to LAN Destination Begin IP address]"},  // 33
    {"ulong", "D_CONF_UDP_TABLE_dip_end", "UDPDIPEnd",
     "[UDP Connect serial to LAN Destination End IP address]"},  // 34
    {"ushort", "D_CONF_UDP_TABLE_dport_no", "UDPDestPort",
     "[UDP Connect serial to LAN Destination Port]"},                                 // 35
    {"uchar", "D_CONF_DELI_FLAGS", "DeliCharFlag", "[Delimiter en/disable]"},         // 36
    {"uchar", "D_CONF_DELI_CHAR1", "Delimiter1", "[Delimiter 1 (Hex)]"},              // 37
    {"uchar", "D_CONF_DELI_CHAR2", "Delimiter2", "[Delimiter 2 (Hex)]"},              // 38
    {"uchar", "D_CONF_TCP_MODE", "TCPConnect", "[TCP Connect]"},                      // 39
    {"ushort", "D_CONF_FORCE_SEND", "ForceTran", "[Force transmit (ms)]"},            // 40
    {"ushort", "D_CONF_TCP_PNO", "TCPport", "[TCP port number]"},                     // 41
    {"uchar", "D_CONF_EMODEM_S0", "NULL", "[Ethernet Modem S0]"},                     // 42
    {"uchar", "D_CONF_EMODEM_S1", "NULL", "[Ethernet Modem S1]"},                     // 43
    {"uchar", "D_CONF_EMODEM_S2", "NULL", "[Ethernet Modem S2]"},                     // 44
    {"uchar", "D_CONF_EMODEM_S3", "NULL", "[Ethernet Modem S3]"},                     // 45
    {"uchar", "D_CONF_EMODEM_S4", "NULL", "[Ethernet Modem S4]"},                     // 46
    {"uchar", "D_CONF_EMODEM_S5", "NULL", "[Ethernet Modem S5]"},                     // 47
    {"ushort", "D_CONF_EMODEM_S6", "NULL", "[Ethernet Modem S6]"},                    // 48
    {"ushort", "D_CONF_EMODEM_S7", "NULL", "[Ethernet Modem S7]"},                    // 49
    {"ushort", "D_CONF_EMODEM_S8", "NULL", "[Ethernet Modem S8]"},                    // 50
    {"ushort", "D_CONF_EMODEM_S9", "NULL", "[Ethernet Modem S9]"},                    // 51
    {"ushort", "D_CONF_EMODEM_S10", "NULL", "[Ethernet Modem S10]"},                  // 52
    {"ushort", "D_CONF_EMODEM_S11", "NULL", "[Ethernet Modem S11]"},                  // 53
    {"ushort", "D_CONF_EMODEM_S12", "NULL", "[Ethernet Modem S12]"},                  // 54
    {"uchar", "D_CONF_EMODEM_ECHO", "NULL", "[Ethernet Modem ECHO]"},                 // 55
    {"uchar", "D_CONF_EMODEM_VERBOSE", "NULL", "[Ethernet Modem VERBOSE]"},           // 56
    {"uchar", "D_CONF_EMODEM_QUIET", "NULL", "[Ethernet Modem QUIT]"},                // 57
    {"uchar", "D_CONF_EMODEM_DTR", "NULL", "[Ethernet Modem DTR]"},                   // 58
    {"uchar", "D_CONF_EMODEM_DCD", "NULL", "[Ethernet Modem DCD]"},                   // 59
    {"uchar", "D_CONF_ASYNC_OPMODE", "OPMode", "[OP mode (Hex)]"},                    // 60
    {"uchar", "D_CONF_ASYNC_IOCTL_311", "IOControl", "[IO Control (Hex)]"},           // 61
    {"ushort", "D_CONF_RAW_PNO", "RAWTCPport", "[TCP port number]"},                  // 62
    {"ulong", "D_CONF_RAW_IP", "RAWIP", "[Dest. IP address]"},                        // 63
    {"uchar", "D_CONF_2_SUM", "NULL", "[NULL]"},                                      // 64
    {"ushort", "D_CONF_MDM_PNO", "MDMTCPport", "[TCP port number]"},                  // 65
    {"ulong", "D_CONF_MDM_IP", "MDMIP", "[Dest. IP address]"},                        // 66
    {"uchar", "D_CONF_3_SUM", "NULL", "[NULL]"},                                      // 67
    {"uchar", "D_CONF_RAW_DELI_FLAGS", "RAWDeliCharFlag", "[Delimiter en/disable]"},  // 68
    {"ushort", "D_CONF_RAW_DEL1", "RAWDelimiter1", "[Delimiter 1 (Hex)]"},            // 69
    {"ushort", "D_CONF_RAW_DEL2", "RAWDelimiter2", "[Delimiter 2 (Hex)]"},            // 70
    {"ushort", "D_CONF_RAW_FTX", "RAWForceTran", "[Force transmit (ms)]"},            // 71
    {"ushort", "D_CONF_RAW_INACT", "RAWInactT", "[Inactivity Time]"},                 // 72
    {"uchar", "D_CONF_RAW_ALIVE", "RAWTCPAlive", "[TCP alive check time]"},           // 73
    {"uchar", "D_CONF_CLI_DELI_FLAGS", "CLIDeliCharFlag", "[Delimiter en/disable]"},  // 74
    {"ulong", "D_CONF_CLI_IP", "CLIIP", "[Dest. IP address]"},                        // 75
    {"ushort", "D_CONF_CLI_PNO", "CLITCPport", "[TCP port number]"},                  // 76
    {"ushort", "D_CONF_CLI_DEL1", "CLIDelimiter1", "[Delimiter 1 (Hex)]"},            // 77
    {"ushort", "D_CONF_CLI_DEL2", "CLIDelimiter2", "[Delimiter 2 (Hex)]"},            // 78
    {"ushort", "D_CONF_CLI_FTX", "CLIForceTran", "[Force transmit (ms)]"},            // 79
    {"ushort", "D_CONF_CLI_INACT", "CLIInactT", "[Inactivity Time]"},                 // 80
    {"uchar", "D_CONF_CLI_ALIVE", "CLITCPAlive", "[TCP alive check time]"},           // 81
    {"uchar", "D_CONF_UDP_DELI_FLAGS", "UDPDeliCharFlag", "[Delimiter en/disable]"},  // 82
    {"ushort", "D_CONF_UDP_DEL1", "UDPDelimiter1", "[Delimiter 1 (Hex)]"},            // 83
    {"ushort", "D_CONF_UDP_DEL2", "UDPDelimiter2", "[Delimiter 2 (Hex)]"},            // 84
    {"ushort", "D_CONF_UDP_FTX", "UDPForceTran", "[Force transmit (ms)]"},            // 85
    {"uchar", "D_CONF_ASYNC_VCTYPE1", "NULL", "[NULL]"},                              // 86
    {"uchar", "D_CONF_ASYNC_IOCTL1_3xx", "NULL", "[NULL]"},                           // 87
    {"uchar", "D_CONF_ASYNC_VCTYPE2", "OPMode", "[OP mode (Hex)]"},                   // 88
    {"uchar", "D_CONF_ASYNC_IOCTL2_3xx", "IOControl", "[IO Control (Hex)]"},          // 89
    {"uchar", "D_CONF_ASYNC_IF_TYPE_3xx", "InterFace", "[Interface]"},                // 90
    {"uchar", "D_CONF_ASYNC_485_MODE_3xx", "485Mode", "[RS-485 Mode]"},               // 91
    {"uchar", "D_CONF_ASYNC_FLOW2", "FlowControl", "[Flow Control (Hex)]"},           // 92
    {"uchar", "D_CONF_CLI_CONNECT_3xx", "CLIConnect", "[TCP Connect on]"},            // 93
    {"uchar", "D_CONF_ASPP_TABLE", "AccessIPMaskFlag", "[Access Control Table]"},     // 94
    {"uchar", "D_CONF_SIP_BEGIN_END", "SIPBeginEnd",
     "[UDP Connect LAN to serial Source Begin/End IP address]"},  // 95
    {"uchar", "D_CONF_DIP_BEGIN_END_PORT", "DIPBeginEndPort",
     "[UDP Connect serial to LAN Destination Begin/End IP address and port]"},          // 96
    {"uchar", "D_CONF_TTY_BAUD", "BaudRate", "[Baud Rate]"},                            // 97
    {"uchar", "D_CONF_TTY_IOCTL", "IOControl", "[IO Control (Hex)]"},                   // 98
    {"uchar", "D_CONF_TTY_FLOW", "FlowControl", "[Flow Control]"},                      // 99
    {"uchar", "D_CONF_TTY_VCTYPE", "OPMode", "[OP mode (Hex)]"},                        // 100
    {"uchar", "D_CONF_RTELNET_PORT", "TCPport", "[TCP port number]"},                   // 101
    {"uchar", "D_CONF_DYNAMIC_DST", "DestIP", "[Destination IP addr]"},                 // 102
    {"ulong", "D_CONF_ROUTI_NETMASK", "Netmask", "[netmask]"},                          // 103
    {"uchar", "D_CONF_PORT_FLAGS", "UARTfifo", "[UART FIFO]"},                          // 104
    {"uchar", "D_CONF_TCPCHKTOUT", "TCPAlive", "[TCP alive check time]"},               // 105
    {"ushort", "D_CONF_IDLE_TIME", "InactivityT", "[Inactivity Time (ms)]"},            // 106
    {"uchar", "D_CONF_NODE_DHCP_EX", "DHCPflag", "[IP Configuration]"},                 // 107
    {"uchar", "D_CONF_NODE_LOCATION", "NodeLocation", "[SNMP Location Info]"},          // 108
    {"uchar", "D_CONF_SNMP_COMMUNITY", "SNMPCommunity", "[SNMP Community name]"},       // 109
    {"uchar", "D_CONF_SNMP_TRAPIP", "SNMPTrapIP", "[SNMP trap IP address]"},            // 110
    {"uchar", "D_CONF_SNMP_CONTACT", "SNMPContact", "[SNMP Contact Info]"},             // 111
    {"uchar", "D_CONF_ASPP_DELI_FLAGS", "ASPPDeliCharFlag", "[Delimiter en/disable]"},  // 112
    {"uchar", "D_CONF_ASPP_DEL1", "ASPPDel1", "[Delimiter 1 (Hex)]"},                   // 113
    {"uchar", "D_CONF_ASPP_DEL2", "ASPPDel2", "[Delimiter 2 (Hex)]"},                   // 114
    {"ulong", "D_CONF_ASPP_FTX", "ASPPFtx", "[Force transmit (ms)]"},                   // 115
}};

// Returned by reference for every slot that has no item. Because it has static storage, the
// reference stays valid for the whole program. Its texts are empty strings rather than null
// pointers, so a caller can hand any field straight to printf or strcmp.
constexpr DictionaryItem kEmptyItem = {"", "", "", ""};

}  // namespace

// A linear scan over all 128 slots that compares texts with strcmp, so the match is exact and
// case-sensitive. For example, "D_CONF_NODE_NAME" returns 3, while "d_conf_node_name" or a key
// with a trailing blank returns kDictionarySlots. Callers test for "not found" with slot >=
// kDictionarySlots, as Out::block does.
int findItem(const char* key) {
    // A null key would make strcmp undefined, so it is answered as "not found" before the loop
    // starts.
    if (key == nullptr) return kDictionarySlots;
    for (int slot = 0; slot < kDictionarySlots; ++slot) {
        // The unused slots 116 to 127 have a null key. Comparing them as "" keeps strcmp defined,
        // and it also means that an empty search key matches the first unused slot and returns 116
        // rather than kDictionarySlots.
        const char* k = kDictionary[slot].key != nullptr ? kDictionary[slot].key : "";
        // Returning at the first match gives slot order priority; since no key appears twice in
        // the table, that order never decides between two candidates.
        if (std::strcmp(k, key) == 0) return slot;
    }
    // One past the last valid slot, so the result is also safe to pass to dictionaryItem, which
    // maps it to the empty item.
    return kDictionarySlots;
}

// The bounds check comes first, so a negative slot, or kDictionarySlots as returned by a failed
// findItem, never indexes the array. For example, dictionaryItem(3) gives the ServerName item,
// while dictionaryItem(120) and dictionaryItem(-1) both give kEmptyItem.
const DictionaryItem& dictionaryItem(int slot) {
    // An unused slot inside the range is recognised by its null key and also answered with
    // kEmptyItem. That way, callers never receive the null description or file key stored in those
    // slots.
    if (slot < 0 || slot >= kDictionarySlots || kDictionary[slot].key == nullptr) return kEmptyItem;
    return kDictionary[slot];
}

}  // namespace vexor::config
