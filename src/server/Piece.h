#pragma once
// One piece of a client's stream as it is sent: up to three byte ranges back to back (a part's
// header, its body, what follows it), kept alive by a shared owner, so that a part made once
// goes to every client without a copy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct Piece {
    enum Kind { Picture, Sound, Other };

    Kind kind = Other;
    std::shared_ptr<const void> keep;        // owns the bytes the ranges point into
    std::array<std::string_view, 3> ranges;  // sent back to back
    uint64_t pictureSerial = 0;              // for pictures: the count of pictures made so far

    size_t Size() const { return ranges[0].size() + ranges[1].size() + ranges[2].size(); }
    // A text of our own, such as a response header.
    static Piece Text(std::string text);
};
