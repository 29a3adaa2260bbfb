#pragma once
// UTF-16 text (device names in the settings record) as UTF-8, for messages and look-ups.
#include <string>
#include <string_view>

// Unpaired surrogates become U+FFFD. Any thread.
std::string ToUtf8(std::u16string_view text);
