/*
 * Finds an embedded asset by exact path, scanning the generated table in order.
 */
#include "server/WebAssets.h"

#include <cstddef>

// The table made by web/embed.cmake.
extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

const WebAsset* FindWebAsset(std::string_view path) {
    for (size_t i = 0; i < kWebAssetCount; ++i) {
        if (kWebAssets[i].path == path) return &kWebAssets[i];
    }
    return nullptr;
}
