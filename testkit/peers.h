// Independent MacPaint decoders run as black-box peers (Linux only): netpbm's macptopbm,
// GraphicsMagick and ImageMagick 6. Each decodes a file to 720 rows of 72 bytes, bit 1 black.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

enum class Peer { netpbm, graphicsMagick, imageMagick };

const char* peerName(Peer peer);
// True when the peer's program is installed (never on Windows, where peers are not run).
bool peerAvailable(Peer peer);
// Decodes a MacPaint file; false when the peer fails or gives other than a 576 x 720 bitmap.
bool peerDecode(Peer peer, const std::string& macPaintPath, std::vector<uint8_t>* rows);
// Encodes 720 rows of 72 bytes with netpbm's pbmtomacp into a MacPaint file.
bool peerEncode(const std::vector<uint8_t>& rows, const std::string& macPaintPath);
// Parses a raw PBM (P4) of 576 x 720 into 72-byte rows; false on anything else.
bool parsePbm(const std::vector<uint8_t>& pbm, std::vector<uint8_t>* rows);
// A raw PBM (P4) of the given rows.
std::vector<uint8_t> makePbm(const std::vector<uint8_t>& rows, int width = 576, int height = 720);
