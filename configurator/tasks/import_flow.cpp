/*
 * Reads a configuration file once into memory, opens an unbuffered read-only stream over that
 * in-memory text, and checks its header. checkModels then compares the file's model with each
 * server's model, and importInto runs the import reader on the stream and closes it. check_ keeps
 * the result of the latest header or model check, so message() can give that check's own text. The
 * calls are meant to go in the order open, checkModels, importInto. sameAddressCaution is a
 * separate predicate over a change mask and a server list.
 */
#include "configurator/tasks/import_flow.h"

#include "configurator/config/config_import.h"
#include "configurator/config/safe_files.h"
#include "configurator/config/server_checks.h"
#include "configurator/protocol/change_mask.h"

namespace vexor::tasks {

ImportFile::~ImportFile() {
    close();
    // The stream reads content_'s buffer in place, so it is closed first; only then is the text,
    // which holds the password, wiped.
    config::wipeText(content_);
}

void ImportFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

ImportProblem ImportFile::open(const std::string& path, const std::atomic<int>* stop) {
    // Only the Ok case falls through to the stream set-up; loadError_ is filled by the loader.
    switch (config::loadConfigurationFile(path, content_, stop, loadError_)) {
        case config::LoadResult::Ok:
            break;
        case config::LoadResult::CannotOpen:
            return ImportProblem::CannotOpen;
        case config::LoadResult::Stopped:
            return ImportProblem::Stopped;
        case config::LoadResult::TooLarge:
            return ImportProblem::TooLarge;
    }
    // fmemopen reads content_'s own buffer, so content_ must not change while file_ is open; an
    // empty text gets no stream and is reported as Unreadable.
    file_ = content_.empty() ? nullptr : fmemopen(content_.data(), content_.size(), "r");
    if (!file_) return ImportProblem::Unreadable;
    // Called before any read, which setvbuf requires.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    check_ = config::readImportHeader(file_, model_);
    return check_ == config::kImportHeaderOk ? ImportProblem::None : ImportProblem::Header;
}

ImportProblem ImportFile::checkModels(const std::vector<std::shared_ptr<ServerRecord>>& servers) {
    for (const auto& r : servers)
        if (config::checkImportModel(model_, r->model) != config::kImportHeaderOk) {
            check_ = config::kImportModelMismatch;
            return ImportProblem::ModelMismatch;
        }
    return ImportProblem::None;
}

void ImportFile::importInto(ServerRecord& copy, std::uint32_t& mask) {
    // After a failed open, file_ is null, nothing is read and mask stays as it was; the stream is
    // closed either way, so a second call reads nothing.
    if (file_) config::importConfiguration(copy, file_, mask);
    close();
}

TaskMessage ImportFile::message(ImportProblem problem) const {
    switch (problem) {
        case ImportProblem::None:
            return {};
        case ImportProblem::CannotOpen:
        case ImportProblem::Stopped:
            return numberedMessage(kMsgFileNotExist);
        case ImportProblem::TooLarge:
        case ImportProblem::Unreadable:
            return numberedMessage(kMsgFileFormat);
        case ImportProblem::Header:
        case ImportProblem::ModelMismatch:
            break;
    }
    // Header and ModelMismatch both take their text from check_, which open or checkModels set.
    return {0, config::importHeaderMessage(check_)};
}

bool sameAddressCaution(std::uint32_t mask, const ServerRecord& edited,
                        const std::vector<std::shared_ptr<ServerRecord>>& servers) {
    // The mask tests come first, so the server list is scanned only when both groups are in the
    // mask and the edited record has such a port.
    return (mask & kGroupOpMode) && (mask & kGroupIp) && config::hasClientOrMasterPort(edited) &&
           config::reportedAddressShared(servers);
}

}  // namespace vexor::tasks
