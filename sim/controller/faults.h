// Faults the simulator can put on its answers, and which requests get them.
//
// All chosen faults share one selection: every answered request, or only packet K of the
// sequences (--fault-packet), only the Kth of those requests (--fault-request), only every Nth
// (--fault-every). Requests that are not for this controller, or fail their check, are not
// counted.
#pragma once

namespace ostrelsim {

struct FaultOptions {
    int delayMs = 0;          // answer this late
    bool noAnswer = false;    // stay silent
    bool close = false;       // close the TCP connection instead of answering
    bool badCheck = false;    // spoil the checksum / CRC (Modbus TCP: the MBAP length)
    bool split = false;       // send the answer in two parts, splitGapMs apart
    bool nak = false;         // answer with the refusal frame (Modbus: exception 04)
    bool shortReply = false;  // answer with a frame cut after its reply code
    int splitGapMs = 50;
    int packet = 0;    // 0: any request; K: only packet K of a sequence
    long request = 0;  // 0: any; K: only the Kth selected request
    long every = 0;    // 0: each; N: only every Nth selected request

    bool any() const {
        return delayMs > 0 || noAnswer || close || badCheck || split || nak || shortReply;
    }
};

class FaultSelector {
public:
    explicit FaultSelector(const FaultOptions& options) : options_(options) {}

    // Called once per answered request, in order; `packet` is its sequence packet number or 0.
    // True when this request gets the faults.
    bool select(int packet);

private:
    const FaultOptions& options_;
    long count_ = 0;
};

}  // namespace ostrelsim
