#pragma once
// What became of each piece of one streaming run, as the engine built it: the window's status
// line, the headless mode's exit status and the log are all made from this.
#include <string>

#include "platform/Expected.h"

// One piece of a run: the listener, its HTTPS setup, the screen, the microphone, the camera, the
// capture thread or the RTP copies.
struct PieceResult {
    enum class State { NotChosen, Ok, Failed };
    State state = State::NotChosen;
    std::string step;    // failed: what was being done ("find the microphone")
    std::string reason;  // failed: why, as the system or the device said it

    bool ok() const { return state == State::Ok; }
    bool failed() const { return state == State::Failed; }
    static PieceResult Ok() { return {State::Ok, {}, {}}; }
    static PieceResult Failed(std::string step, std::string reason) {
        return {State::Failed, std::move(step), std::move(reason)};
    }
};

struct RunResult {
    PieceResult listener;
    PieceResult https;  // the TLS certificate and key, when HTTPS is asked for
    PieceResult screen;
    PieceResult microphone;
    PieceResult camera;
    PieceResult thread;  // the capture thread, started by the run object
    PieceResult rtp;     // the RTP copies (--rtp-out), when asked for

    // The run streams: its listener listens and its capture thread runs.
    bool streaming() const { return listener.ok() && thread.ok(); }
};

// What became of a piece that was opened: ok, or the step that failed and why.
template <typename T>
PieceResult OutcomeOf(const Expected<T>& opened) {
    if (opened) return PieceResult::Ok();
    return PieceResult::Failed(opened.error().step, opened.error().reason);
}
