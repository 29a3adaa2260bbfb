#pragma once
#include <QFont>

// The window's font: Tahoma at a pixel height of 11 (8 point at 96 dots per inch). Where no
// Tahoma is known to fontconfig, Wine's metric-compatible Tahoma (Debian's fonts-wine) is loaded
// from its folder; failing that, DejaVu Sans Condensed, whose captions still fit the controls.
// UI thread, after the application object exists.
QFont WindowFont(bool bold = false);
