#pragma once
// The player page and the program's icon, built into the program.
#include <string_view>

struct WebAsset {
    std::string_view path;
    std::string_view contentType;
    std::string_view body;
};

// The embedded file served at `path` ("/player", "/player.html", "/player.js", ...,
// "/favicon.ico"), or null.
const WebAsset* FindWebAsset(std::string_view path);
