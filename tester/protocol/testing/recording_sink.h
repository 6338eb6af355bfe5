// Test doubles for the transaction: a sink that records the view and the in-memory log the way the
// log window keeps them, and a link that plays back scripted exchanges.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "tester/link/link.h"
#include "tester/protocol/log_sink.h"

namespace ostrel::testing {

struct Row {
    std::string action;
    std::string data;
    bool viewOnly = false;
    bool operator==(const Row&) const = default;
};

class RecordingSink : public LogSink {
public:
    std::vector<Row> view;                                 // what the log view shows
    std::vector<std::pair<std::string, std::string>> log;  // what the export writes

    void addLogRow(std::string_view action, std::string_view data) override {
        view.push_back({std::string(action), std::string(data), false});
        log.emplace_back(action, data);
    }
    void addViewRow(std::string_view action) override {
        view.push_back({std::string(action), "", true});
    }
    void setLastData(std::string_view data) override {
        if (!view.empty()) view.back().data = data;
    }
};

// Each exchange pops the next scripted answer: a result code, and the bytes when it is positive.
class ScriptedLink : public Link {
public:
    struct Answer {
        int result;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Answer> answers;
    std::vector<std::vector<std::uint8_t>> requests;
    bool tcp = false;
    bool serial = true;
    int socketError = 10060;

    int transact(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply) override {
        requests.emplace_back(request.begin(), request.end());
        if (answers.empty()) return 0;
        Answer answer = answers.front();
        answers.pop_front();
        if (answer.result <= 0) return answer.result;
        const std::size_t n = std::min(answer.bytes.size(), reply.size());
        std::copy_n(answer.bytes.begin(), n, reply.begin());
        return static_cast<int>(n);
    }
    bool isSerialOpen() const override { return serial; }
    bool isTcpOpen() const override { return tcp; }
    int lastSocketError() const override { return socketError; }
};

}  // namespace ostrel::testing
