/*
 * Runs MacPaint converters through shell commands and exchanges images with them as raw PBM.
 * Decoding passes a peer's output to parsePbm, which takes one image size only; encoding wraps the
 * rows with makePbm and hands them to pbmtomacp in a temporary file. No state is kept between
 * calls. peerDecode does not consult peerAvailable, so a caller that must tell a missing program
 * from a failed decode asks that first.
 */
#include "peers.h"
#include <stdlib.h>
#include <string.h>
#include "files.h"
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Unused on Windows, where peerAvailable returns before it needs a path.
[[maybe_unused]] const char* program(Peer peer) {
    switch (peer) {
        case Peer::netpbm: return "/usr/bin/macptopbm";
        case Peer::graphicsMagick: return "/usr/bin/gm";
        case Peer::imageMagick: return "/usr/bin/convert-im6.q16";
    }
    return "";
}

// Skips PBM header whitespace and comments.
size_t skipSpace(const std::vector<uint8_t>& b, size_t i) {
    while (i < b.size()) {
        if (b[i] == '#') {
            while (i < b.size() && b[i] != '\n') ++i;
        } else if (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r') {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// Leaves i on the byte after the last digit, which parsePbm relies on to find the raster.
bool readNumber(const std::vector<uint8_t>& b, size_t& i, int* value) {
    i = skipSpace(b, i);
    if (i >= b.size() || b[i] < '0' || b[i] > '9') return false;
    *value = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') *value = *value * 10 + (b[i++] - '0');
    return true;
}

}  // namespace

const char* peerName(Peer peer) {
    switch (peer) {
        case Peer::netpbm: return "netpbm macptopbm";
        case Peer::graphicsMagick: return "GraphicsMagick";
        case Peer::imageMagick: return "ImageMagick 6";
    }
    return "";
}

bool peerAvailable(Peer peer) {
#ifdef _WIN32
    (void)peer;
    return false;
#else
    return access(program(peer), X_OK) == 0;
#endif
}

bool peerDecode(Peer peer, const std::string& path, std::vector<uint8_t>* rows) {
    std::string command;
    switch (peer) {
        case Peer::netpbm: command = "macptopbm '" + path + "' 2>/dev/null"; break;
        case Peer::graphicsMagick: command = "gm convert 'MAC:" + path + "' pbm:- 2>/dev/null"; break;
        case Peer::imageMagick: command = "convert-im6.q16 'MAC:" + path + "' pbm:- 2>/dev/null"; break;
    }
    std::vector<uint8_t> pbm;
    if (runCommand(command, &pbm) != 0) return false;
    return parsePbm(pbm, rows);
}

bool peerEncode(const std::vector<uint8_t>& rows, const std::string& path) {
    // The temporary file sits beside the output and is removed whether or not the encoder
    // succeeds.
    std::string pbmPath = path + ".pbm";
    writeFile(pbmPath, makePbm(rows));
    int status = runCommand("pbmtomacp '" + pbmPath + "' > '" + path + "' 2>/dev/null", nullptr);
    remove(pbmPath.c_str());
    return status == 0;
}

bool parsePbm(const std::vector<uint8_t>& b, std::vector<uint8_t>* rows) {
    if (b.size() < 2 || b[0] != 'P' || b[1] != '4') return false;
    size_t i = 2;
    int width = 0, height = 0;
    if (!readNumber(b, i, &width) || !readNumber(b, i, &height)) return false;
    // The check on i also keeps the subtraction below from wrapping when the header ends the data.
    if (width != 576 || height != 720 || i >= b.size()) return false;
    ++i;  // the single whitespace byte before the raster
    // A raster is 72 * 720 = 51840 bytes; bytes after it are ignored.
    if (b.size() - i < size_t(72) * 720) return false;
    rows->assign(b.begin() + long(i), b.begin() + long(i) + 72 * 720);
    return true;
}

// The sizes go into the header only, so rows must already hold height rows of (width + 7) / 8
// bytes.
std::vector<uint8_t> makePbm(const std::vector<uint8_t>& rows, int width, int height) {
    std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<uint8_t> pbm(header.begin(), header.end());
    pbm.insert(pbm.end(), rows.begin(), rows.end());
    return pbm;
}
