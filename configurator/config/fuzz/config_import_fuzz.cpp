// Any bytes as a configuration file: the header checks and every family's import reader must
// neither crash nor touch memory outside the record.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "configurator/config/config_import.h"
#include "configurator/config/families.h"
#include "configurator/protocol/server_record.h"

namespace {

struct Model {
    std::uint16_t model;
    std::uint32_t firmware;
};
constexpr Model kModels[] = {{0x211, 0x01000000}, {0x211, 0x01040000}, {0x311, 0x02020000},
                             {0x311, 0x02030000}, {0x334, 0x02030000}, {0x303, 0x01240000}};

}  // namespace

// The first byte picks the family; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Model& m = kModels[data[0] % (sizeof kModels / sizeof kModels[0])];
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
    if (file == nullptr) return 0;
    long long model = 0;
    config::readImportHeader(file, model);

    auto server = std::make_unique<vexor::ServerRecord>();
    server->model = m.model;
    server->firmware = m.firmware;
    server->family = config::findFamily(m.model, m.firmware);
    // More ports than any layout keeps: the reader must clamp.
    server->portCount = 40;
    std::uint32_t mask = 0;
    config::importConfiguration(*server, file, mask);
    std::fclose(file);
    return 0;
}
