#pragma once
// The camera drawn into the screen copy by the engine, where the camera cannot be a window on
// the desktop (Wayland) or is asked not to be: the camera's newest frame at its corner, under
// the cursor, so the zoom scales it as it scales a window on the screen. A new frame counts as
// a change of the rows it covers, and a move or a hide as a change of the rows it leaves;
// nothing is drawn again while no new frame came and nothing under it was copied anew. Made on
// the owner's thread; then used by one thread at a time (the capture thread), as the pipeline.
#include <cstdint>
#include <memory>

#include "capture/CameraFrames.h"
#include "engine/RowSet.h"
#include "engine/RunConfig.h"

class CameraOverlay {
  public:
    // Frames of `camera` (kept alive by the overlay as well) on a screen of screenWidth x
    // screenHeight, each at the place Look is given, 8 pixels from the screen's edges as the
    // camera's window would be, clipped to the screen.
    CameraOverlay(std::shared_ptr<const CameraFrames> camera, int screenWidth, int screenHeight);

    // Before the copy: takes the camera's newest frame and its place now (hidden when not
    // `shown`) and adds to `rows` the rows the copy must take anew before Draw: those it covers
    // when the frame is not the one drawn there yet, those it left when it moved or hid.
    void Look(RowSet& rows, CameraPlace place, bool shown);
    // Draws the frame taken by Look into the rows of `canvas` (the screen copy, B,G,R,X,
    // `stride` bytes a row) that are in `copied`, the rows copied anew since the last draw.
    // Nothing before the camera's first frame.
    void Draw(uint8_t* canvas, int stride, const RowSet& copied);

  private:
    void Place(CameraPlace place);

    const std::shared_ptr<const CameraFrames> camera_;
    const CameraFrames::Size size_;
    const int screenWidth_, screenHeight_;
    bool placed_ = false, shown_ = false;
    CameraPlace place_{};
    int left_ = 0, frameTop_ = 0;           // the frame's top-left corner (maybe off the screen)
    int firstColumn_ = 0, lastColumn_ = 0;  // screen columns drawn: first .. last - 1
    int top_ = 0, bottom_ = 0;              // screen rows drawn
    CameraFrames::Frame frame_;             // taken by the last Look
    uint64_t drawn_ = 0;                    // the serial of the frame in the copy
};
