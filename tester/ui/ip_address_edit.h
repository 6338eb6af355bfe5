// An IPv4 address field of four octet boxes, as the form's "IP Address" and the address entries
// show it. An empty box reads as 0; all four empty is the blank address.
// Thread rules: the user-interface thread only.
#pragma once

#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

namespace ostrel::ui {

class IpAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    std::array<std::uint8_t, 4> octets() const;
    bool isBlank() const;
    // Shows the octets, or four empty boxes when blank. Emits nothing.
    void setOctets(const std::array<std::uint8_t, 4>& octets, bool blank);
    // "a.b.c.d" as typed into the four boxes (missing parts stay empty); emits edited().
    void setText(const QString& text);
    QString text() const;
    QLineEdit* octetBox(int index) const { return boxes_[static_cast<std::size_t>(index)]; }
    // The name screen readers give the field, and its boxes "NAME octet 1" .. "NAME octet 4".
    void setFieldName(const QString& name);

signals:
    // The user changed an octet.
    void edited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLineEdit*, 4> boxes_{};
};

}  // namespace ostrel::ui
