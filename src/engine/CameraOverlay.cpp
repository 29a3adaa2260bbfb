#include "engine/CameraOverlay.h"

#include <algorithm>
#include <cstring>

CameraOverlay::CameraOverlay(std::shared_ptr<const CameraFrames> camera, CameraPlace place,
                             int screenWidth, int screenHeight)
    : camera_(std::move(camera)), size_(camera_->size()) {
    CameraWindowCorner(place, screenWidth, screenHeight, size_.width, size_.height, &left_,
                       &frameTop_);
    firstColumn_ = std::clamp(left_, 0, screenWidth);
    lastColumn_ = std::clamp(left_ + size_.width, firstColumn_, screenWidth);
    top_ = std::clamp(frameTop_, 0, screenHeight);
    bottom_ = std::clamp(frameTop_ + size_.height, top_, screenHeight);
}

void CameraOverlay::Look(RowSet& rows) {
    frame_ = camera_->Newest();
    if (frame_.pixels && frame_.serial != drawn_) rows.Add(top_, bottom_);
}

void CameraOverlay::Draw(uint8_t* canvas, int stride, const RowSet& copied) {
    if (!frame_.pixels || lastColumn_ <= firstColumn_) return;
    const size_t frameStride = size_t(size_.width) * 4;
    const size_t bytes = size_t(lastColumn_ - firstColumn_) * 4;
    const size_t skip = size_t(firstColumn_ - left_) * 4;
    copied.ForEachRun(
        0,
        [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                std::memcpy(canvas + size_t(y) * size_t(stride) + size_t(firstColumn_) * 4,
                            frame_.pixels->data() + size_t(y - frameTop_) * frameStride + skip,
                            bytes);
        },
        top_, bottom_);
    drawn_ = frame_.serial;
}
