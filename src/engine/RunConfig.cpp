#include "engine/RunConfig.h"

#include "engine/ScreenChoice.h"

AudioFormat MicrophoneFormat() {
    return AudioFormat{2, 8000, 16};
}

RunConfig DefaultRunConfig() {
    return RunConfig{};
}

bool CameraInPicture(bool asked, ScreenKind screen) {
    return asked || ChosenScreen(screen) == ScreenKind::Wayland;
}

void CameraWindowCorner(CameraPlace place, int screenWidth, int screenHeight, int width, int height,
                        int* x, int* y) {
    constexpr int kMargin = 8;
    const int right = screenWidth - (width + kMargin), bottom = screenHeight - (height + kMargin);
    switch (place) {
        case CameraPlace::TopRight:
            *x = right, *y = kMargin;
            break;
        case CameraPlace::BottomLeft:
            *x = kMargin, *y = bottom;
            break;
        case CameraPlace::BottomRight:
            *x = right, *y = bottom;
            break;
        case CameraPlace::Center:
            *x = (screenWidth - width) / 2, *y = (screenHeight - height) / 2;
            break;
        default:
            *x = kMargin, *y = kMargin;
            break;
    }
}
