#include "server/Part.h"

#include <cstdio>
#include <utility>

#include "server/Router.h"
#include "server/SoundStream.h"

const char kVideoBoundary[] = "deskcastframe";
const char kFrameTrailer[] = "\r\n--deskcastframe\r\n";

namespace {

const char kImagePartHeader[] =
    "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n\r\n";
const char kAudioPartHeader[] =
    "--myboundary\r\nContent-Type: audio/basic\r\nContent-Length: %u\r\n\r\n";

std::string Format(const char* format, unsigned length) {
    char text[128];
    std::snprintf(text, sizeof text, format, length);
    return text;
}

}  // namespace

Part::Part(int32_t kind, const uint8_t* data, int32_t length)
    : Part(kind, std::make_shared<const std::vector<uint8_t>>(
                     data, data + (length > 0 && data != nullptr ? length : 0))) {}

Part::Part(int32_t kind, SharedBytes shared)
    : kind(kind == Image ? Image : Audio), body(std::move(shared)) {
    const auto size = static_cast<unsigned>(body->size());
    if (IsPicture()) {
        mixedHeader = Format(kImagePartHeader, size);
        framedHeader =
            "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        snapshotHeader = SnapshotHeader(size);
    } else {
        mixedHeader = Format(kAudioPartHeader, size);
        framedHeader =
            "Content-Type: audio/basic\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        pcm = DecodeMuLawBlock(body->data(), body->size());
    }
}
