#include "server/WebAssets.h"

// Until the player's files are built in, no path names one.
const WebAsset* FindWebAsset(std::string_view) { return nullptr; }
