#pragma once
// The camera drawn into the screen copy by the engine, where the camera cannot be a window on
// the desktop (Wayland) or is asked not to be: the camera's newest frame at its corner, under
// the cursor, so the zoom scales it as it scales a window on the screen. A new frame counts as
// a change of the rows it covers; nothing is drawn again while no new frame came and nothing
// under it was copied anew. Made on the owner's thread; then used by one thread at a time (the
// capture thread), as the pipeline.
#include <cstdint>
#include <memory>

#include "capture/CameraFrames.h"
#include "engine/RowSet.h"
#include "engine/RunConfig.h"

class CameraOverlay {
  public:
    // Frames of `camera` (kept alive by the overlay as well) at `place` on a screen of
    // screenWidth x screenHeight, 8 pixels from its edges as the camera's window would be,
    // clipped to the screen.
    CameraOverlay(std::shared_ptr<const CameraFrames> camera, CameraPlace place, int screenWidth,
                  int screenHeight);

    // Screen rows top() .. bottom() - 1 hold the camera; empty when it lies off the screen.
    int top() const { return top_; }
    int bottom() const { return bottom_; }

    // Before the copy: takes the camera's newest frame and, when it is not the one drawn yet,
    // adds the rows it covers to `rows` (the copy must then take them anew before Draw).
    void Look(RowSet& rows);
    // Draws the frame taken by Look into the rows of `canvas` (the screen copy, B,G,R,X,
    // `stride` bytes a row) that are in `copied`, the rows copied anew since the last draw.
    // Nothing before the camera's first frame.
    void Draw(uint8_t* canvas, int stride, const RowSet& copied);

  private:
    const std::shared_ptr<const CameraFrames> camera_;
    const CameraFrames::Size size_;
    int left_ = 0, frameTop_ = 0;           // the frame's top-left corner (maybe off the screen)
    int firstColumn_ = 0, lastColumn_ = 0;  // screen columns drawn: first .. last - 1
    int top_ = 0, bottom_ = 0;              // screen rows drawn
    CameraFrames::Frame frame_;             // taken by the last Look
    uint64_t drawn_ = 0;                    // the serial of the frame in the copy
};
