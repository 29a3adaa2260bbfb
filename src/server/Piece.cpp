#include "server/Piece.h"

Piece Piece::Text(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    Piece piece;
    piece.ranges[0] = *owned;
    piece.keep = std::move(owned);
    return piece;
}
