/*
 * Draws a camera's newest frame into the screen copy and tells the copier which rows to take anew.
 * Look runs before each copy: it places the overlay, marks rows for refresh when the overlay
 * moves, hides or has a new frame, and takes that frame. Draw then copies the frame's on-screen
 * rectangle into only the rows in the copied set and records the frame's serial as drawn.
 */
#include "engine/CameraOverlay.h"

#include <algorithm>
#include <cstring>

CameraOverlay::CameraOverlay(std::shared_ptr<const CameraFrames> camera, int screenWidth,
                             int screenHeight)
    : camera_(std::move(camera)),
      size_(camera_->size()),
      screenWidth_(screenWidth),
      screenHeight_(screenHeight) {}

void CameraOverlay::Place(CameraPlace place) {
    place_ = place;
    CameraWindowCorner(place, screenWidth_, screenHeight_, size_.width, size_.height, &left_,
                       &frameTop_);
    // Clipping to the screen: for example, left_ -20 with width 320 on a 1920-wide screen draws
    // columns 0..299, and Draw skips 80 bytes of each frame row.
    firstColumn_ = std::clamp(left_, 0, screenWidth_);
    lastColumn_ = std::clamp(left_ + size_.width, firstColumn_, screenWidth_);
    top_ = std::clamp(frameTop_, 0, screenHeight_);
    bottom_ = std::clamp(frameTop_ + size_.height, top_, screenHeight_);
}

void CameraOverlay::Look(RowSet& rows, CameraPlace place, bool shown) {
    if (!placed_ || place != place_ || shown != shown_) {
        if (placed_ && shown_ && drawn_ != 0) rows.Add(top_, bottom_);  // the screen comes back
        Place(place);
        placed_ = true;
        shown_ = shown;
        drawn_ = 0;  // not drawn at its new place yet
    }
    frame_ = camera_->Newest();
    // drawn_ is 0 after a change of place, so the first frame at the new place always marks its
    // rows.
    if (shown_ && frame_.pixels && frame_.serial != drawn_) rows.Add(top_, bottom_);
}

void CameraOverlay::Draw(uint8_t* canvas, int stride, const RowSet& copied) {
    // A frame wholly off the screen to the side leaves lastColumn_ equal to firstColumn_, and
    // nothing is drawn.
    if (!shown_ || !frame_.pixels || lastColumn_ <= firstColumn_) return;
    const size_t frameStride = size_t(size_.width) * 4;
    const size_t bytes = size_t(lastColumn_ - firstColumn_) * 4;
    const size_t skip = size_t(firstColumn_ - left_) * 4;
    copied.ForEachRun(
        0,
        [&](int begin, int end) {
            // Only rows between top_ and bottom_ that were copied anew are overwritten; screen row
            // y takes frame row y - frameTop_.
            for (int y = begin; y < end; ++y)
                std::memcpy(canvas + size_t(y) * size_t(stride) + size_t(firstColumn_) * 4,
                            frame_.pixels->data() + size_t(y - frameTop_) * frameStride + skip,
                            bytes);
        },
        top_, bottom_);
    drawn_ = frame_.serial;
}
