#pragma once
// What the listener asks of whoever makes WebRTC sessions for WHEP viewers: an answer to a
// viewer's offer, and the end of a session. The listener knows nothing of the media; the run
// hands it an implementation (none when WebRTC is off).
#include <functional>
#include <string>

#include "platform/Expected.h"

struct WebRtcAnswer {
    std::string session;  // the session's id, [A-Za-z0-9] only: the listener's /whep/<id>
    std::string sdp;      // the answer, with its candidates (no trickle)
};

// A failure with this step is the viewer's fault (an offer we cannot answer): 400, not 503.
inline constexpr const char* kReadOfferStep = "read the offer";

class WebRtcSessions {
  public:
    using Reply = std::function<void(Expected<WebRtcAnswer>)>;
    virtual ~WebRtcSessions() = default;

    // Starts a session for `offer` (a viewer's SDP offer to receive). Called on the listener's
    // thread and must not block; `reply` is called exactly once, on any thread, within a few
    // seconds, also when the sessions are destroyed first.
    virtual void Answer(std::string offer, Reply reply) = 0;
    // Ends session `id` at once; false when there is no such session. Any thread.
    virtual bool End(const std::string& id) = 0;
};
