#include "configurator/tasks/upgrade_task.h"

#include <cstdio>
#include <new>

#include "configurator/protocol/firmware.h"
#include "configurator/tasks/upgrade_progress.h"

namespace vexor::tasks {
namespace {

using std::chrono::milliseconds;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file in one buffer of at most kMaxFirmwareImage bytes, or the message that refuses it.
std::shared_ptr<const std::vector<std::uint8_t>> readImage(const std::string& path,
                                                           TaskMessage& message) {
    auto image = std::make_shared<std::vector<std::uint8_t>>();
    try {
        image->resize(kMaxFirmwareImage);
    } catch (const std::bad_alloc&) {
        message = numberedMessage(kMsgOutOfMemory);
        return nullptr;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        message = numberedMessage(kMsgFileNotExist);
        return nullptr;
    }
    const std::size_t n = std::fread(image->data(), 1, image->size(), file.get());
    if (std::ferror(file.get())) {
        message = numberedMessage(kMsgFileNotExist);
        return nullptr;
    }
    if (n == kMaxFirmwareImage && std::fgetc(file.get()) != EOF) {
        char text[96];
        std::snprintf(text, sizeof text, "The firmware file is larger than %zu bytes.",
                      kMaxFirmwareImage);
        message = {0, text};
        return nullptr;
    }
    image->resize(n);
    return image;
}

}  // namespace

UpgradeTask::UpgradeTask(std::shared_ptr<const ProtocolContext> protocol,
                         std::vector<std::shared_ptr<ServerRecord>> servers,
                         std::string firmwareFile)
    : ServerTask(std::move(protocol), std::move(servers)), file_(std::move(firmwareFile)) {}

std::vector<TaskColumn> UpgradeTask::columns() const {
    return {{"MAC Address", 100}, {"Progress", 150}};
}

void UpgradeTask::start() {
    image_ = readImage(file_, message_);
    if (!image_) {
        rows_.clear();  // the dialog stays open with an empty list; nothing starts
        return;
    }
    remaining_ = static_cast<int>(rows_.size());
    openRows(kUploadWaiting);
}

void UpgradeTask::tick() {
    if (!ticking_) return;
    bool busy = false;
    // A worker that has stored its result still removes its host entries: the next batch, which
    // may reach the same address, waits for it to return.
    for (std::size_t i : slots_)
        busy |= rows_[i].work->state.load() == kUploadRunning || rows_[i].worker.running();
    // The texts first, then the next batch: a row scheduled in this tick reads "Wait" until the
    // next one shows its progress.
    for (Row& r : rows_) {
        switch (r.work->state.load()) {
            case kUploadWaiting:
                r.progress = "Wait";
                break;
            case kUploadDone:
                r.progress = "OK";
                break;
            case kUploadFailed:
                r.progress = resultText(r.work->result.load());
                break;
            default:
                break;
        }
    }
    for (std::size_t i : slots_) {
        Row& r = rows_[i];
        if (r.work->state.load() == kUploadRunning)
            r.progress = upgradeProgress(r.server->model, r.work->progress.load()).text;
    }
    if (!busy) schedule();
}

void UpgradeTask::schedule() {
    remaining_ -= static_cast<int>(slots_.size());
    for (std::size_t i : slots_) {
        rows_[i].worker.waitFor(milliseconds(0));
        rows_[i].work->record.reset();
    }
    slots_.clear();
    if (remaining_ <= 0) {
        closeButton_ = true;
        ticking_ = false;
        return;
    }
    takeSlots(kUploadWaiting);
    for (std::size_t i : slots_) {
        rows_[i].work->state.store(kUploadRunning);
        startWorker(i, [image = image_](RowWork& w) {
            uploadFirmware(*w.protocol, *w.record, *image, w.result, w.state, w.progress,
                           *w.connection);
        });
    }
}

void UpgradeTask::stop() {
    closeAndWait(milliseconds(1000), milliseconds(0), milliseconds(0));
    end(slots_.empty() ? TaskOutcome::Ok : TaskOutcome::Cancel);
}

}  // namespace vexor::tasks
