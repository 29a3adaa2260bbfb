#pragma once
// The values of the WebRTC options on the command line: ICE servers, RTP targets, the RTP codec.
// Pure functions of the text; any thread.
#include <string>
#include <string_view>

#include "engine/RunConfig.h"
#include "platform/Expected.h"

// An ICE server for --ice-server, in the form WebRtcConfig::iceServers holds:
//   stun:HOST[:PORT] or stun://HOST[:PORT]                 -> stun://HOST:PORT
//   turn://USER:PASSWORD@HOST[:PORT][?transport=udp|tcp]   -> the same, PORT filled in
// PORT defaults to 3478. HOST is a name, an IPv4 address or an IPv6 address in brackets.
// USER and PASSWORD are percent-encoded where they hold ':', '@', '/', '?' or '#'. A TURN
// server without USER and PASSWORD is refused: browsers refuse it too. The failure's reason
// never holds the password.
Expected<std::string> ParseIceServer(std::string_view text);

// `text` with the password of a URL's user part (scheme://USER:PASSWORD@...) replaced by "***",
// for messages that show a value the user gave.
std::string MaskUrlPassword(std::string_view text);

// An RTP target for --rtp-out: NUMERIC-HOST:VIDEOPORT:AUDIOPORT, an IPv6 host in brackets
// ([::1]:5004:5006); ports 1 to 65535, two different ones.
Expected<RtpTarget> ParseRtpTarget(std::string_view text);

// h264 or vp8, in any case.
Expected<VideoCodec> ParseVideoCodec(std::string_view text);
