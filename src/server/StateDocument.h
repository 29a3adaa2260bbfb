#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "server/RunState.h"

// The state document served at /state: the run's settings and devices, its clients per route
// with their figures, and the number of pictures sent. JSON, UTF-8.
std::string StateDocument(const RunState& run, const std::vector<ClientFigures>& clients,
                          uint64_t picturesSent);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);
