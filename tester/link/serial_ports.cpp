/*
 * Builds the list of port names that the tester's form offers and maps a chosen form name onto a
 * device path. listSerialPorts merges libserialport's enumeration with the /dev/serial/by-id
 * links, sorts them and drops duplicates, then appends COM1..COM9. serialDevicePath accepts only
 * absolute paths and the nine COM names.
 */
#include "tester/link/serial_ports.h"

#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace ostrel {

std::vector<std::string> listSerialPorts() {
    std::vector<std::string> ports;

    sp_port** list = nullptr;
    if (sp_list_ports(&list) == SP_OK && list != nullptr) {
        for (sp_port** port = list; *port != nullptr; ++port) {
            if (const char* name = sp_get_port_name(*port)) ports.emplace_back(name);
        }
    }
    // The list is freed whenever one came back, even if the call did not report SP_OK.
    if (list != nullptr) sp_free_port_list(list);

    // The by-id links keep their name when an adapter is plugged into another socket.
    std::error_code error;
    // A missing or unreadable directory sets error, which ends the loop without throwing.
    for (std::filesystem::directory_iterator it("/dev/serial/by-id", error), end;
         !error && it != end; it.increment(error)) {
        ports.push_back(it->path().string());
    }

    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());

    // These are added after sorting and deduplication, so they always stay last and in order.
    for (int n = 1; n <= 9; ++n) ports.push_back("COM" + std::to_string(n));
    return ports;
}

std::string serialDevicePath(const std::string& formName) {
    if (!formName.empty() && formName.front() == '/') return formName;
    if (formName.size() == 4 && std::toupper(static_cast<unsigned char>(formName[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(formName[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(formName[2])) == 'M' && formName[3] >= '1' &&
        formName[3] <= '9') {
        // For example, "com3" gives '3' - '1' = 2, so /dev/ttyS2.
        return "/dev/ttyS" + std::to_string(formName[3] - '1');
    }
    return {};
}

}  // namespace ostrel
