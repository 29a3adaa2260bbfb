#pragma once

// What a capture device delivers.
enum class DeviceKind { Camera, Microphone };
