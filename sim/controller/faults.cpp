/*
 * Decides, one answered request at a time, whether the chosen faults apply; requests outside the
 * packet filter are not counted.
 */
#include "sim/controller/faults.h"

namespace ostrelsim {

bool FaultSelector::select(int packet) {
    if (!options_.any()) return false;
    if (options_.packet != 0 && packet != options_.packet) return false;
    ++count_;
    if (options_.request != 0 && count_ != options_.request) return false;
    if (options_.every > 1 && count_ % options_.every != 0) return false;
    return true;
}

}  // namespace ostrelsim
