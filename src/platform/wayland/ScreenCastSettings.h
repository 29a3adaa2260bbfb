#pragma once
// What a ScreenCast portal session is asked with.
#include <string>

struct ScreenCastSettings {
    // Where the restore token is read from and written to; empty: no token kept.
    std::string tokenFile;
    // How long to wait for each answer of the portal; the share dialog is one of them.
    int answerTimeoutMs = 120000;
};

// The token file of a user: $XDG_STATE_HOME/deskcast/screencast-token, else
// ~/.local/state/deskcast/screencast-token; empty when neither variable is set.
std::string DefaultScreenCastTokenFile();
