/*
 * Converts UTF-16 to UTF-8 by joining each surrogate pair into one code point and writing every
 * code point as one to four bytes. A surrogate without its partner becomes U+FFFD.
 */
#include "platform/Utf8.h"

namespace {

// Picks the shortest UTF-8 form by range: U+00E9 falls below 0x800 and becomes 0xC3 0xA9.
void Append(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u < 0xDC00;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u < 0xE000;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // Every UTF-16 unit yields at least one byte, so the input length is a lower bound on the
    // output.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written as four bytes.
            Append(&out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            Append(&out, 0xFFFD);
        } else {
            Append(&out, u);
        }
    }
    return out;
}
