#pragma once
// Every byte of framing the server sends: response headers, part headers, boundaries and the
// WAV header, and how a part is framed for the clients of each route. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/Part.h"
#include "server/Piece.h"
#include "server/Route.h"

// The original stream's response header, 83 bytes.
extern const char kOriginalResponseHeader[];
// The boundary of /video and /live: the header names it, each part line is "--" and it.
extern const char kFrameBoundary[];

// Part headers, made once per part: the original stream's ("--myboundary" framing), the one
// of /video and /live (type and length only; the boundary line before it went out right after
// the previous body), and the single-picture answer's response header.
std::string MixedPartHeader(bool picture, size_t length);
std::string FramedPartHeader(bool picture, size_t length);
std::string SnapshotHeader(size_t length);

// The response headers of the streams, up to and including their first bytes of body.
std::string VideoResponseHeader();
std::string LiveResponseHeader();
std::string SoundResponseHeader();

// A complete response with a body: status line, Content-Type, Content-Length, Cache-Control
// no-store, Connection close, any extra header lines (each ending in CR LF), then the body.
std::string AnswerResponse(int status, const std::string& contentType, const std::string& body,
                           const std::string& extraHeaders = "");

// A 204 response: no body, no Content-Length.
std::string NoContentResponse(const std::string& extraHeaders);

// The 44-byte RIFF/WAVE header of 16-bit PCM, mono, 8000 samples a second, with open lengths
// (0xFFFFFFFF): players read such a file as it arrives and never wait for its end.
std::string OpenWavHeader();

// The part as the clients of `route` receive it: an empty piece when their stream does not
// carry it. A HEAD snapshot gets the picture's header without the picture.
Piece FramePart(Route route, const SharedPart& part, bool headOnly);
