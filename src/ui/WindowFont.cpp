/*
 * Builds the window's font: a family chosen once, on the first call, set at a fixed pixel height
 * rather than a point size, and bold on request.
 */
#include "ui/WindowFont.h"

#include <QFontDatabase>

namespace {

constexpr int kPixelHeight = 11;

QString PickFamily() {
    const QString tahoma = QStringLiteral("Tahoma");
    if (QFontDatabase::hasFamily(tahoma)) return tahoma;
    for (const char* file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    // The results of loading the two files are ignored; this second check alone tells whether
    // either file supplied the family.
    if (QFontDatabase::hasFamily(tahoma)) return tahoma;
    return QStringLiteral("DejaVu Sans Condensed");
}

}  // namespace

QFont WindowFont(bool bold) {
    static const QString family = PickFamily();
    QFont font(family);
    font.setPixelSize(kPixelHeight);
    font.setBold(bold);
    return font;
}
