#include "ui/DeviceName.h"

#include <algorithm>

void CopyDeviceName(const QString& text, char16_t (&field)[kDeviceNameUnits]) {
    const QString name = text.isEmpty() ? QStringLiteral("?") : text;
    qsizetype units = std::min<qsizetype>(name.size(), kDeviceNameUnits - 1);
    if (units < name.size() && name.at(units - 1).isHighSurrogate()) --units;
    std::copy_n(reinterpret_cast<const char16_t*>(name.utf16()), units, field);
    field[units] = u'\0';
}

std::string DeviceChoiceName(const QString& text) {
    char16_t field[kDeviceNameUnits];
    CopyDeviceName(text, field);
    return QString::fromUtf16(field).toStdString();
}
