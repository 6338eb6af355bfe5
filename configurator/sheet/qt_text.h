// The models' texts (UTF-8) as Qt strings.
#pragma once

#include <QString>
#include <string>

namespace vexor::sheet {

inline QString qs(const char* text) {
    return QString::fromUtf8(text);
}
inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace vexor::sheet
