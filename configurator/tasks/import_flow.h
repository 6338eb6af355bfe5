// What both front ends do with a configuration file to import and the servers it is for: the file
// read once under a cap into memory, its header, the model check per server, the import into a
// copy of the starting record; and the caution for settings that would give servers of one
// address TCP Client or Pair Connection (Master) mode.
//
// The file's text holds the server's password: the readers work on it in memory (no stdio buffer
// keeps a copy), and it is wiped when the ImportFile goes away.
// Threads: an ImportFile belongs to the thread that made it; sameAddressCaution is pure.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "configurator/protocol/server_record.h"
#include "configurator/tasks/task_engine.h"

namespace vexor::tasks {

enum class ImportProblem {
    None,
    CannotOpen,     // missing, unreadable, or not a file that can be read
    Stopped,        // the caller's stop flag ended the reading
    TooLarge,       // over the size or line cap
    Unreadable,     // empty, or no stream could be made of it
    Header,         // the first line or the ModelName line is wrong
    ModelMismatch,  // the file's model is not that of every server
};

class ImportFile {
public:
    ImportFile() = default;
    ~ImportFile();
    ImportFile(const ImportFile&) = delete;
    ImportFile& operator=(const ImportFile&) = delete;

    // Reads the file (`stop` may be null) and checks its header.
    ImportProblem open(const std::string& path, const std::atomic<int>* stop = nullptr);
    // After open() succeeded: ModelMismatch when any server's model is not the file's.
    ImportProblem checkModels(const std::vector<std::shared_ptr<ServerRecord>>& servers);
    // After the checks: runs the import reader of `copy`'s family on the file, adds the groups it
    // read to `mask`, and lets go of the file. Once only.
    void importInto(ServerRecord& copy, std::uint32_t& mask);

    // The message of a problem, as the window shows it: 138 or 145 from the table, else the
    // header check's own text (id 0). Empty for None.
    TaskMessage message(ImportProblem problem) const;
    // Why a TooLarge file was refused, in words.
    const std::string& loadError() const { return loadError_; }

private:
    void close();

    std::string content_;
    std::string loadError_;
    std::FILE* file_ = nullptr;
    long long model_ = 0;
    int check_ = 0;  // the header or model check's result (config::kImport...)
};

// The edited settings switch on the operating mode and address groups, give a port TCP Client or
// Pair Connection (Master) mode, and two of the servers report the same address: the front end
// cautions before it applies them.
bool sameAddressCaution(std::uint32_t mask, const ServerRecord& edited,
                        const std::vector<std::shared_ptr<ServerRecord>>& servers);

}  // namespace vexor::tasks
