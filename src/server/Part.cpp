#include "server/Part.h"

#include <utility>

#include "server/Framing.h"
#include "server/MuLawDecode.h"

Part::Part(int32_t kind, const uint8_t* data, int32_t length)
    : Part(kind, std::make_shared<const std::vector<uint8_t>>(
                     data, data + (length > 0 && data != nullptr ? length : 0))) {}

Part::Part(int32_t kind, SharedBytes shared)
    : kind(kind == Image ? Image : Audio), body(std::move(shared)) {
    const size_t size = body->size();
    mixedHeader = MixedPartHeader(IsPicture(), size);
    framedHeader = FramedPartHeader(IsPicture(), size);
    if (IsPicture()) {
        snapshotHeader = SnapshotHeader(size);
    } else {
        pcm = DecodeMuLawBlock(body->data(), body->size());
    }
}
