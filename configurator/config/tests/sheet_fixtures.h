// Servers for the sheet and dialog tests: the default record of a real model, with the masks and
// port count that discovery would give it, and a recorder of the order in which set is called.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "configurator/config/default_record.h"
#include "configurator/config/families.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/server_record.h"

namespace vexor::config::test {

inline std::unique_ptr<ServerRecord> defaultServer(std::uint16_t model, std::uint32_t firmware,
                                                   const DefaultRecordOptions& options = {}) {
    auto s = std::make_unique<ServerRecord>();
    s->model = model;
    s->firmware = firmware;
    if (const ModelEntry* m = findModel(model, firmware)) {
        s->portCount = m->portCount;
        s->interfaceMask = m->interfaceMask;
        s->featureMask = m->featureMask;
        s->opModeMask = m->opModeMask;
    }
    const std::vector<std::uint8_t> bytes = makeDefaultRecord(model, firmware, options);
    std::copy(bytes.begin(), bytes.end(), s->configRecord.begin());
    s->configLength = static_cast<std::uint32_t>(bytes.size());
    s->family = findFamily(model, firmware);
    s->flags |= kFlagConfigLoaded;
    return s;
}

// Binds a family whose set also notes each code, for the order of writing.
class SetRecorder {
public:
    explicit SetRecorder(ServerRecord& server) : server_(server), real_(server.family) {
        real() = real_;
        codes().clear();
        wrapped_ = *real_;
        wrapped_.set = &recordingSet;
        server.family = &wrapped_;
    }
    ~SetRecorder() { server_.family = real_; }
    SetRecorder(const SetRecorder&) = delete;
    SetRecorder& operator=(const SetRecorder&) = delete;

    static std::vector<int>& codes() {
        static std::vector<int> c;
        return c;
    }

private:
    static const FamilyRoutines*& real() {
        static const FamilyRoutines* r = nullptr;
        return r;
    }
    static void recordingSet(std::span<std::uint8_t> record, int code, int port,
                             std::span<const std::uint8_t> in) {
        codes().push_back(code);
        real()->set(record, code, port, in);
    }

    ServerRecord& server_;
    const FamilyRoutines* real_;
    FamilyRoutines wrapped_{};
};

inline constexpr std::uint32_t kFirmware2_3 = 0x02030000;
inline constexpr std::uint32_t kFirmware2_2 = 0x02020000;
inline constexpr std::uint32_t kFirmware1_3 = 0x01030000;
inline constexpr std::uint32_t kFirmware1_4 = 0x01040000;

}  // namespace vexor::config::test
