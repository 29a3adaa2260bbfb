#include "ui/DeviceName.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceNameTest, NamesAreCutToTheFieldWithoutSplittingACharacter) {
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two units
    const struct {
        const char* description;
        QString text;
        std::u16string stored;
    } rows[] = {
        {"short name", "Test Camera", u"Test Camera"},
        {"empty text", "", u"?"},
        {"exactly 259 units", QString(259, 'a'), std::u16string(259, u'a')},
        {"longer name", QString(300, 'b'), std::u16string(259, u'b')},
        {"pair across the cut", QString(258, 'c') + clef + "d", std::u16string(258, u'c')},
        {"pair before the cut", QString(257, 'e') + clef + "f",
         std::u16string(257, u'e') + u"\U0001D11E"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        char16_t field[kDeviceNameUnits];
        std::fill(std::begin(field), std::end(field), u'#');
        CopyDeviceName(row.text, field);
        EXPECT_EQ(std::u16string(field), row.stored);
    }
}

}  // namespace
