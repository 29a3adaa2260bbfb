#pragma once
// Where a client's request sent it, and what the fan-out does for the clients of each route.
#include <cstdint>

enum class Route : uint8_t {
    Stream,    // the original mixed stream, byte for byte
    Video,     // pictures only, RFC 2046 framing
    Live,      // pictures and sound for the player page, each part closed by the next boundary
    Sound,     // one endless WAV file
    Snapshot,  // the next picture as one JPEG, then close
    Answer,    // the routing's head is the whole response; close after it
    Refused,   // close at once without a byte (no request while a token is required)
    WhepOffer,  // a WebRTC offer: the answer is made elsewhere and sent when it comes, then close
};

struct RouteTraits {
    const char* name;     // in the log and the state document: "stream", "video", ...
    bool takesPictures;   // its clients count as viewers: the engine takes pictures for them
    bool skipsUnchanged;  // a picture only when it changed, and one a second besides
    // A change is followed by one more part soon: an <img> of a multipart stream draws a part
    // only once the next one has begun (Chromium, WebKit).
    bool followsChange;
    bool carriesPcm;     // the sound decoded to PCM, and silence while muted
    bool listedInState;  // shown among the clients of the state document
};

const RouteTraits& TraitsOf(Route route);
inline const char* RouteName(Route route) {
    return TraitsOf(route).name;
}
