// The files the server finds for the player's paths.
#include "server/WebAssets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row names a path, its exact Content-Type and the text its body starts with; rows with an
// empty `begins` check no prefix.
TEST(WebAssetsTest, EveryPlayerPathHasItsFileAndType) {
    const struct {
        const char* path;
        const char* type;
        const char* begins;
    } rows[] = {
        {"/player", "text/html; charset=utf-8", "<!doctype html>"},
        {"/player.html", "text/html; charset=utf-8", "<!doctype html>"},
        {"/player.js", "text/javascript; charset=utf-8", "//"},
        {"/player-worker.js", "text/javascript; charset=utf-8", "//"},
        {"/player-audio.js", "text/javascript; charset=utf-8", "//"},
        {"/player-webrtc.js", "text/javascript; charset=utf-8", "//"},
        {"/player.css", "text/css; charset=utf-8", ""},
        {"/favicon.ico", "image/x-icon", ""},  // binary: checked below
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const WebAsset* asset = FindWebAsset(row.path);
        ASSERT_NE(asset, nullptr);
        // The asset's own path equals the key it was found by.
        EXPECT_EQ(asset->path, row.path);
        EXPECT_EQ(asset->contentType, row.type);
        EXPECT_GT(asset->body.size(), 100u);
        EXPECT_EQ(asset->body.substr(0, std::string_view(row.begins).size()), row.begins);
    }
    // The icon is binary: its header (reserved 0, type 1) and image count.
    const std::string_view icon = FindWebAsset("/favicon.ico")->body;
    EXPECT_EQ(icon.substr(0, 4), std::string_view("\0\0\1\0", 4));
    // Byte 4 is the low byte of the image count, so the icon holds at least one image.
    EXPECT_GE(static_cast<unsigned char>(icon[4]), 1);
}

TEST(WebAssetsTest, ThePageHasItsStyleAndScriptsInside) {
    const std::string_view page = FindWebAsset("/player")->body;
    EXPECT_EQ(page, FindWebAsset("/player.html")->body);
    // Neither the style nor the scripts are loaded by reference; below, each file's whole body
    // must appear inside the page instead.
    EXPECT_EQ(page.find("src=\"player.js\""), std::string_view::npos);
    EXPECT_EQ(page.find("href=\"player.css\""), std::string_view::npos);
    for (const char* file : {"/player.js", "/player-worker.js", "/player-audio.js",
                             "/player-webrtc.js", "/player.css"}) {
        SCOPED_TRACE(file);
        EXPECT_NE(page.find(FindWebAsset(file)->body), std::string_view::npos);
    }
}

// Only the exact paths match: the empty path, the root, /video, a trailing slash, other letter
// case, a query string, a missing leading slash and a .. segment all find nothing.
TEST(WebAssetsTest, OtherPathsHaveNone) {
    for (const char* path : {"", "/", "/video", "/player/", "/PLAYER", "/player.js?token=x",
                             "player.js", "/embed.cmake", "/../player.js"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FindWebAsset(path), nullptr);
    }
}

}  // namespace
