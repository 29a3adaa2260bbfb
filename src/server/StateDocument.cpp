/*
 * Builds the /state JSON document by plain string concatenation. StateDocument joins the run's
 * fields with per-route counts from Counts and per-connection figures from Connections, and every
 * text value passes through JsonString.
 */
#include "server/StateDocument.h"

#include <cstdio>
#include <map>

namespace {

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string NameOrNull(const std::optional<std::string>& name) {
    return name ? JsonString(*name) : "null";
}

std::string Size(int32_t width, int32_t height) {
    return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

std::string Counts(const std::vector<ClientFigures>& clients) {
    // The five known routes start at zero, so each appears even with no client. A route outside
    // them is added by operator[], and std::map writes every key in sorted order: audio, live,
    // snapshot, stream, video.
    std::map<std::string, int> counts = {
        {"stream", 0}, {"video", 0}, {"live", 0}, {"audio", 0}, {"snapshot", 0}};
    for (const ClientFigures& client : clients) ++counts[client.route];
    std::string text = "{";
    for (const auto& [route, count] : counts) {
        // A size above one means an entry already follows the opening brace, so every entry but
        // the first gets a comma.
        if (text.size() > 1) text += ",";
        text += JsonString(route) + ":" + std::to_string(count);
    }
    return text + "}";
}

std::string Connections(const std::vector<ClientFigures>& clients) {
    std::string text = "[";
    for (const ClientFigures& c : clients) {
        if (text.size() > 1) text += ",";
        text += "{\"route\":" + JsonString(c.route) + ",\"peer\":" + JsonString(c.peer) +
                ",\"bytesSent\":" + std::to_string(c.bytesSent) +
                ",\"picturesSkipped\":" + std::to_string(c.picturesSkipped) +
                ",\"lag\":" + std::to_string(c.lag) + "}";
    }
    return text + "]";
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string StateDocument(const RunState& run, const std::vector<ClientFigures>& clients,
                          uint64_t picturesSent) {
    // An absent device and an empty screenSource are both written as null. The document ends with
    // a newline.
    return "{\"running\":" + Bool(run.running) + ",\"port\":" + std::to_string(run.port) +
           ",\"screen\":" + Size(run.screenWidth, run.screenHeight) + ",\"screenSource\":" +
           (run.screenSource.empty() ? "null" : JsonString(run.screenSource)) +
           ",\"picture\":" + Size(run.pictureWidth, run.pictureHeight) +
           ",\"rate\":" + std::to_string(run.rate) + ",\"quality\":" + std::to_string(run.quality) +
           ",\"zoom\":" + std::to_string(run.zoomPercent) +
           ",\"microphone\":" + NameOrNull(run.microphone) +
           ",\"camera\":" + NameOrNull(run.camera) + ",\"muted\":" + Bool(run.muted) +
           ",\"aec\":" + Bool(run.aec) + ",\"clients\":" + Counts(clients) +
           ",\"connections\":" + Connections(clients) +
           ",\"picturesSent\":" + std::to_string(picturesSent) +
           ",\"work\":{\"pictures\":" + std::to_string(run.pictures) +
           ",\"copiedRows\":" + std::to_string(run.copiedRows) +
           ",\"encodedRows\":" + std::to_string(run.encodedRows) + "}}\n";
}
