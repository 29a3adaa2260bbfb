/*
 * Builds the literal bytes of every response and part the server writes: fixed stream headers,
 * per-part headers for each framing, the open-ended WAV header, and complete answers with a status
 * and a length. FramePart joins these to a part. By route, it chooses which of the part's prebuilt
 * headers, its body and a trailer fill the piece's three ranges. The piece stays empty for a route
 * that does not carry that kind of part.
 */
#include "server/Framing.h"

#include <cstdio>

const char kOriginalResponseHeader[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=--myboundary\r\n"
    "\r\n";
// Each /video and /live part ends with kFrameTrailer, which repeats this boundary. So the response
// sends only the first boundary line itself, and the boundary never comes twice in a row.
const char kFrameBoundary[] = "deskcastframe";

namespace {

// What follows every body on /video and /live: the body's end and the next part's boundary,
// so that a reader knows a part is whole as soon as its last byte comes.
const char kFrameTrailer[] = "\r\n--deskcastframe\r\n";

// The length goes in through %u, so MixedPartHeader casts it to unsigned. Its 128-byte buffer
// holds this format with room for any such number.
const char kImagePartHeader[] =
    "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n\r\n";
const char kAudioPartHeader[] =
    "--myboundary\r\nContent-Type: audio/basic\r\nContent-Length: %u\r\n\r\n";

constexpr uint32_t kSampleRate = 8000;
constexpr uint32_t kOpenLength = 0xFFFFFFFFu;

// Any status not listed still gets a phrase, "Error", so the status line always has three parts.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// extraHeaders is inserted as is, so each of its lines must already end in CR LF. These streams
// have no Content-Length and end only when the connection closes.
std::string StreamHeader(const std::string& contentType, const std::string& extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n" + extraHeaders +
           "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
}

std::string FirstBoundaryLine() {
    return std::string("--") + kFrameBoundary + "\r\n";
}

// Writes the least significant byte first: 8000 in 4 bytes becomes 0x40, 0x1F, 0x00, 0x00.
void PutLittleEndian(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string MixedPartHeader(bool picture, size_t length) {
    char text[128];
    std::snprintf(text, sizeof text, picture ? kImagePartHeader : kAudioPartHeader,
                  static_cast<unsigned>(length));
    return text;
}

std::string FramedPartHeader(bool picture, size_t length) {
    return std::string(picture ? "Content-Type: image/jpeg" : "Content-Type: audio/basic") +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string SnapshotHeader(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
           std::to_string(length) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

std::string VideoResponseHeader() {
    return StreamHeader(std::string("multipart/x-mixed-replace; boundary=") + kFrameBoundary) +
           FirstBoundaryLine();
}

// An opaque body, so that a browser's fetch hands it to the page's script as it comes (WebKit
// withholds a multipart/x-mixed-replace body from scripts).
std::string LiveResponseHeader() {
    return StreamHeader("application/octet-stream", "X-Content-Type-Options: nosniff\r\n") +
           FirstBoundaryLine();
}

// The WAV header goes out as part of the response head, so a player has it before the first PCM
// block.
std::string SoundResponseHeader() {
    return StreamHeader("audio/wav") + OpenWavHeader();
}

std::string AnswerResponse(int status, const std::string& contentType, const std::string& body,
                           const std::string& extraHeaders) {
    // The body follows the blank line directly, so the whole response is a single string ready to
    // send.
    return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
           "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

std::string NoContentResponse(const std::string& extraHeaders) {
    return "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\n" + extraHeaders +
           "Connection: close\r\n\r\n";
}

std::string OpenWavHeader() {
    // The sizes add up to 44 bytes: "RIFF" and its size (8), "WAVEfmt " (8), the format chunk's
    // size field (4) and its 16 bytes, then "data" and its size (8). Both size fields are
    // kOpenLength.
    std::string header = "RIFF";
    PutLittleEndian(&header, kOpenLength, 4);
    header += "WAVEfmt ";
    PutLittleEndian(&header, 16, 4);  // format chunk size
    PutLittleEndian(&header, 1, 2);   // PCM
    PutLittleEndian(&header, 1, 2);   // mono
    PutLittleEndian(&header, kSampleRate, 4);
    // 16-bit mono uses 2 bytes per sample, so 8000 × 2 = 16000 bytes a second.
    PutLittleEndian(&header, kSampleRate * 2, 4);  // bytes a second
    PutLittleEndian(&header, 2, 2);                // bytes a frame
    PutLittleEndian(&header, 16, 2);               // bits a sample
    header += "data";
    PutLittleEndian(&header, kOpenLength, 4);
    return header;
}

Piece FramePart(Route route, const SharedPart& part, bool headOnly) {
    Piece piece;
    piece.kind = part->IsPicture() ? Piece::Picture : Piece::Sound;
    // keep takes the part along with the piece, so the views into the part's headers and body
    // refer to bytes the piece holds on to.
    piece.keep = part;
    const std::string_view body = part->Body();
    switch (route) {
        case Route::Stream:
            // The original stream gets every part, each with its own --myboundary header and a
            // closing CR LF.
            piece.ranges = {part->mixedHeader, body, "\r\n"};
            break;
        case Route::Video:
            // /video carries pictures only, so a sound part leaves the piece empty.
            if (part->IsPicture()) piece.ranges = {part->framedHeader, body, kFrameTrailer};
            break;
        case Route::Live:
            piece.ranges = {part->framedHeader, body, kFrameTrailer};
            break;
        case Route::Sound:
            if (!part->IsPicture()) {
                // The sound route gets the bare PCM bytes with no part header, since the WAV
                // header went out once with the response.
                piece.ranges[0] = {reinterpret_cast<const char*>(part->pcm.data()),
                                   part->pcm.size()};
            }
            break;
        case Route::Snapshot:
            if (part->IsPicture()) {
                // For HEAD, the header is kept, and its Content-Length still gives the picture's
                // size; the body becomes an empty view.
                piece.ranges = {part->snapshotHeader, headOnly ? std::string_view() : body, ""};
            }
            break;
        case Route::Answer:
        case Route::Refused:
        // These routes take no part, so their piece stays empty.
        case Route::WhepOffer:
            break;
    }
    return piece;
}
