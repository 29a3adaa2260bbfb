#pragma once
// What producers and the admitting thread hand to the fan-out's loop thread, and the few
// figures the loop shows them back. Its lock is the fan-out's only one and guards only what
// is here: no client, queue or socket is reached under it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/Socket.h"
#include "server/Connection.h"
#include "server/Part.h"
#include "server/RunState.h"
#include "server/WebRtcSessions.h"

class FanOutInbox {
  public:
    using Clock = std::chrono::steady_clock;

    struct Sound {
        SharedPart part;
        bool silence = false;  // only for the sound-only stream, while the sound is muted
    };
    // The answer to the WHEP offer of the connection the loop numbered `ticket`.
    struct Reply {
        uint64_t ticket = 0;
        Expected<WebRtcAnswer> answer = Failure{};
    };
    // Everything posted since the loop's last round, in the order it was made.
    struct Mail {
        std::vector<Reply> replies;
        std::vector<std::unique_ptr<Connection>> arrivals;  // in order of admission
        std::vector<Sound> sounds;
        SharedPart picture;               // the newest; those it replaced are never sent
        uint64_t pictureSerial = 0;       // the count of pictures made up to it
        size_t soundsBeforePicture = 0;   // of `sounds`, those made before the picture
        size_t soundsDropped = 0;         // the oldest, beyond the bound
        bool closing = false;             // RemoveAll is under way
        Clock::time_point closeDeadline;  // while closing
        bool stopping = false;
    };

    // At most `soundBound` sound blocks wait; older ones give way (the loop is far behind).
    explicit FanOutInbox(size_t soundBound) : soundBound_(soundBound) {}

    // Producers' threads. False when the run stops and nothing is taken any more.
    bool PostPicture(SharedPart picture);
    bool PostSound(Sound sound);
    // The last picture posted when its bytes are `body`, else null: the same part goes again.
    SharedPart LastPictureOf(const SharedBytes& body);
    // Any thread (the WebRTC sessions'). False when the fan-out stops.
    bool PostReply(Reply reply);
    // The admitting thread: the connection is the loop's from now on. `viewer`: it streams
    // pictures from its first round on (it counts among the sockets and viewers at once).
    // Gives the connection back when the run stops.
    std::unique_ptr<Connection> PostArrival(std::unique_ptr<Connection> connection, bool viewer);

    // The loop thread: takes what waits.
    Mail Take();
    // The loop thread: the streaming clients' sockets in admission order, the viewers among
    // them and the connections it holds in all.
    void Publish(std::vector<SOCKET> sockets, int32_t viewers, size_t connections);

    // Owner's thread: start and end closing every client; no part is taken meanwhile.
    // False when there is nobody to close or the fan-out stops.
    bool BeginClosing(Clock::time_point deadline);
    void EndClosing();
    void Stop();

    // Any thread.
    std::vector<SOCKET> Sockets();
    int32_t PictureViewers();
    uint64_t PicturesMade();
    void SetRunState(std::function<RunState()> runState);
    std::function<RunState()> RunStateSource();

  private:
    std::mutex lock_;
    size_t soundBound_;
    struct Arrival {
        std::unique_ptr<Connection> connection;
        bool viewer;
    };

    std::vector<Arrival> arrivals_;
    std::vector<Reply> replies_;
    std::vector<Sound> sounds_;
    SharedPart picture_;  // waiting for the loop
    size_t soundsBeforePicture_ = 0;
    size_t soundsDropped_ = 0;
    SharedPart lastPicture_;  // the last one posted, taken or not
    uint64_t picturesMade_ = 0;
    bool closing_ = false;
    Clock::time_point closeDeadline_;
    bool stopping_ = false;
    // Published by the loop; arrivals that stream at once are added as they come.
    std::vector<SOCKET> sockets_;
    int32_t viewers_ = 0;
    size_t connections_ = 0;
    std::function<RunState()> runState_;
};
