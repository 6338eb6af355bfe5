// The models' texts (UTF-8) as Qt strings, and back.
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
// What was typed into an entry, for the model. Composed (NFC): a letter typed or pasted as a base
// letter and a combining accent is the one character a device text can hold ("u" + U+0308 is
// "ü", 0xFC in the record).
inline std::string typedText(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace vexor::sheet
