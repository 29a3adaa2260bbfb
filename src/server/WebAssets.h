#pragma once
// The player page and its files, built into the program (nothing is read from disk at run time).
#include <string_view>

struct WebAsset {
    std::string_view path;
    std::string_view contentType;
    std::string_view body;
};

// The embedded file served at `path` ("/player", "/player.html", "/player.js", ...,
// "/favicon.ico"), or null. `path` is the request's path without its query. Any thread.
const WebAsset* FindWebAsset(std::string_view path);
