/*
 * Reads an SDP offer line by line into media sections. Each section keeps its m-line formats in
 * order, and the rtpmap names and fmtp text of each payload type. Read then picks one video codec
 * for the whole session, and for each section takes the first listed format that fits its media.
 * Sections come back in the offer's order, with -1 where nothing fits.
 */
#include "webrtc/OfferCodecs.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <string_view>

#include "server/WebRtcSessions.h"

namespace {

// Each field is filled from its own line, so an fmtp without an rtpmap leaves an empty name that
// no codec test matches.
struct Rtpmap {
    std::string name;  // upper case
    std::string fmtp;
};

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Only a text that is wholly a number counts: "96" gives 96, while "96x", an empty text or an
// out-of-range value gives -1.
int Number(std::string_view text) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// One media section: its kind, its formats in preference order and their rtpmap/fmtp lines.
struct RawSection {
    OfferCodecs::Media media = OfferCodecs::Media::Other;
    std::vector<int> formats;
    std::map<int, Rtpmap> maps;
};

void ReadAttribute(std::string_view line, RawSection* section) {
    const bool rtpmap = line.starts_with("a=rtpmap:");
    if (!rtpmap && !line.starts_with("a=fmtp:")) return;
    // Drops the 9-character "a=rtpmap:" or the 7-character "a=fmtp:"; "a=rtpmap:111 opus/48000/2"
    // then yields type 111 and the name "OPUS".
    line.remove_prefix(rtpmap ? 9 : 7);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    const int type = Number(line.substr(0, space));
    if (type < 0) return;
    const std::string_view rest = line.substr(space + 1);
    if (rtpmap) {
        section->maps[type].name = Upper(rest.substr(0, rest.find('/')));
    } else {
        section->maps[type].fmtp = rest;
    }
}

RawSection ReadMediaLine(std::string_view line) {
    RawSection section;
    // Skips "m="; the first three words are the media kind, the port and the protocol, and the
    // rest are payload types.
    std::istringstream words{std::string(line.substr(2))};
    std::string kind, port, protocol, format;
    words >> kind >> port >> protocol;
    if (kind == "video") section.media = OfferCodecs::Media::Video;
    if (kind == "audio") section.media = OfferCodecs::Media::Audio;
    while (words >> format) {
        const int type = Number(format);
        if (type >= 0) section.formats.push_back(type);
    }
    return section;
}

std::vector<RawSection> ReadSections(const std::string& sdp) {
    std::vector<RawSection> sections;
    std::istringstream lines(sdp);
    std::string line;
    while (std::getline(lines, line)) {
        // The \r of a CRLF ending is dropped so that it never sticks to a name or an fmtp value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
            sections.push_back(ReadMediaLine(line));
        } else if (!sections.empty()) {
            ReadAttribute(line, &sections.back());
        }
    }
    return sections;
}

// Constrained baseline (profile_idc 66 with constraint_set1) at any level, sent in FU-A units.
bool IsBaselineH264(const Rtpmap& map) {
    if (map.name != "H264" || map.fmtp.find("packetization-mode=1") == std::string::npos)
        return false;
    const size_t at = map.fmtp.find("profile-level-id=");
    if (at == std::string::npos) return false;
    // Skips the 17 characters of "profile-level-id=" and compares only the next four, upper-cased,
    // so the case of the hex digits does not matter.
    const std::string profile = Upper(map.fmtp.substr(at + 17, 4));
    return profile == "42E0" || profile == "4200" || profile == "42C0";
}

// Walks the formats in the m-line's order, which is the offerer's preference, and returns the
// first one whose rtpmap the test accepts, or -1.
int FirstOf(const RawSection& section, const std::function<bool(const Rtpmap&)>& fits) {
    for (int type : section.formats) {
        const auto found = section.maps.find(type);
        if (found != section.maps.end() && fits(found->second)) return type;
    }
    return -1;
}

}  // namespace

Expected<OfferCodecs> OfferCodecs::Read(const std::string& sdp) {
    // Only a body that starts with the version line "v=0" is read as SDP.
    if (!sdp.starts_with("v=0")) return Failure{kReadOfferStep, "the body is no SDP offer"};
    const std::vector<RawSection> raw = ReadSections(sdp);
    // The codec is one for the whole session: H.264 when every video section offers it.
    bool everyH264 = true, anyVideo = false;
    for (const RawSection& section : raw) {
        if (section.media != Media::Video) continue;
        anyVideo = true;
        // A single video section without baseline H.264 turns the whole session to VP8: a section
        // offering H.264 and VP8 plus one offering only VP8 both get VP8.
        everyH264 = everyH264 && FirstOf(section, IsBaselineH264) >= 0;
    }
    OfferCodecs offer;
    offer.video = anyVideo && everyH264 ? WebRtcCodec::H264 : WebRtcCodec::VP8;
    bool videoFits = false;
    for (const RawSection& section : raw) {
        Section out{section.media, -1};
        if (section.media == Media::Video) {
            out.payloadType =
                offer.video == WebRtcCodec::H264
                    ? FirstOf(section, IsBaselineH264)
                    : FirstOf(section, [](const Rtpmap& m) { return m.name == "VP8"; });
            // Read succeeds when any one video section fits; the other video sections may keep -1.
            videoFits = videoFits || out.payloadType >= 0;
        } else if (section.media == Media::Audio) {
            out.payloadType = FirstOf(section, [](const Rtpmap& m) { return m.name == "OPUS"; });
        }
        offer.sections.push_back(out);
    }
    // An audio-only offer would also fail the next test; this check gives it its own message.
    if (!anyVideo) return Failure{kReadOfferStep, "the offer has no video section"};
    if (!videoFits)
        return Failure{kReadOfferStep,
                       "the offer's video has neither H.264 (packetization-mode "
                       "1, constrained baseline) nor VP8"};
    return offer;
}
