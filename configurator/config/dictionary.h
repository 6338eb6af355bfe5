// The configuration dictionary: 128 slots naming the settings for the configuration file (internal
// key, file key, the description written above each entry). Pure data; any thread.
#pragma once

#include <cstddef>

namespace vexor::config {

inline constexpr int kDictionarySlots = 128;

struct DictionaryItem {
    const char* type;         // width on the server; informational only
    const char* key;          // D_CONF_...
    const char* fileKey;      // "NULL": never stands in a file
    const char* description;  // "[NULL]": carries no description
};

// The slot whose key equals `key` exactly, the first in slot order; kDictionarySlots when none.
int findItem(const char* key);
// The item in `slot`; empty texts for the unused slots and for any slot outside 0 to 127.
const DictionaryItem& dictionaryItem(int slot);

}  // namespace vexor::config
