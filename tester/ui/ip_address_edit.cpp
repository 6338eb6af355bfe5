/*
 * Builds an IPv4 entry from four frameless line edits in a sunken frame, with dots between them
 * and one shared validator that allows up to three digits worth at most 255. An event filter and a
 * textEdited handler move focus between the boxes, so the user can type an address straight
 * through. octets() and text() read the boxes back, with an empty box counting as 0, and text() is
 * empty only when all four boxes are. setText passes each dotted part through the same validator
 * and empties any part it refuses.
 */
#include "tester/ui/ip_address_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace ostrel::ui {

namespace {

// Up to three digits with a value of at most 255.
class OctetValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The cursor position is ignored. An empty box is Acceptable so the user can clear one. The
    // code-point check refuses non-ASCII digits that isDigit accepts. "256" is Invalid, so the
    // keystroke that would make it is refused.
    State validate(QString& input, int&) const override {
        if (input.isEmpty()) return Acceptable;
        if (input.size() > 3) return Invalid;
        for (QChar c : input)
            if (!c.isDigit() || c.unicode() > '9') return Invalid;
        return input.toInt() <= 255 ? Acceptable : Invalid;
    }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    auto* validator = new OctetValidator(this);
    const int boxWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 4;
    // The boxes share whatever width the field is given, at least room for three digits each.
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        auto* box = new QLineEdit(this);
        box->setFrame(false);
        box->setValidator(validator);
        box->setAlignment(Qt::AlignCenter);
        box->setMinimumWidth(boxWidth);
        box->installEventFilter(this);
        boxes_[i] = box;
        layout->addWidget(box, 1);
        if (i + 1 < boxes_.size()) layout->addWidget(new QLabel(QStringLiteral("."), this));
        connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // Three digits complete an octet: go on to the next, as the system's address field
            // does.
            if (text.size() == 3 && i + 1 < boxes_.size()) {
                boxes_[i + 1]->setFocus();
                boxes_[i + 1]->selectAll();
            }
            // textEdited fires only on user edits, so setOctets and setText never reach this;
            // setText emits edited() itself.
            emit edited();
        });
    }
    // Focus given to the frame, by Tab or setFocus, lands in the first box.
    setFocusProxy(boxes_[0]);
    // An empty name gives the boxes "Octet 1" to "Octet 4".
    setFieldName({});
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            if (watched != boxes_[i]) continue;
            // The key is consumed even in an empty box, so "1..2" cannot skip an octet. In the
            // fourth box it reaches the line edit, where the validator refuses it.
            if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) &&
                i + 1 < boxes_.size()) {
                if (!boxes_[i]->text().isEmpty()) {
                    boxes_[i + 1]->setFocus();
                    boxes_[i + 1]->selectAll();
                }
                return true;
            }
            // Only at the start of a box: elsewhere Backspace deletes normally. end(false) puts
            // the cursor after the previous box's last digit without selecting, so the next
            // Backspace deletes there.
            if (key->key() == Qt::Key_Backspace && i > 0 && boxes_[i]->cursorPosition() == 0) {
                boxes_[i - 1]->setFocus();
                boxes_[i - 1]->end(false);
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

std::array<std::uint8_t, 4> IpAddressEdit::octets() const {
    std::array<std::uint8_t, 4> result{};
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        result[i] = static_cast<std::uint8_t>(boxes_[i]->text().toUInt());
    return result;
}

bool IpAddressEdit::isBlank() const {
    for (const QLineEdit* box : boxes_)
        if (!box->text().isEmpty()) return false;
    return true;
}

void IpAddressEdit::setOctets(const std::array<std::uint8_t, 4>& octets, bool blank) {
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        boxes_[i]->setText(blank ? QString() : QString::number(octets[i]));
}

void IpAddressEdit::setText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        QString part =
            i < static_cast<std::size_t>(parts.size()) ? parts[static_cast<int>(i)] : QString();
        int position = 0;
        if (boxes_[i]->validator()->validate(part, position) != QValidator::Acceptable)
            part.clear();
        boxes_[i]->setText(part);
    }
    emit edited();
}

QString IpAddressEdit::text() const {
    if (isBlank()) return {};
    const auto o = octets();
    return QStringLiteral("%1.%2.%3.%4").arg(o[0]).arg(o[1]).arg(o[2]).arg(o[3]);
}

void IpAddressEdit::setFieldName(const QString& name) {
    setAccessibleName(name);
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        boxes_[i]->setAccessibleName(name.isEmpty()
                                         ? QStringLiteral("Octet %1").arg(i + 1)
                                         : QStringLiteral("%1 octet %2").arg(name).arg(i + 1));
    }
}

}  // namespace ostrel::ui
