// Reading back the version a binary carries.
#include "host/core/version.h"
#include "host/platform/files.h"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#ifndef MACPAINT_VERSION
#error "MACPAINT_VERSION (the project's version) is defined by the build"
#endif

// Gives the version compiled into the program, and reads the version fields stored in a binary
// file without loading it as code. The platform chooses between two forms of versionStrings: on
// Windows it queries the version resource, elsewhere it walks the notes of a 32-bit ELF file to
// one that holds JSON. Both return a map from field name to text, from which fileVersion takes a
// single field. Failures give no reason: a file that cannot be read or has no version yields an
// empty map, and so an empty string.
const char* hostVersion() { return MACPAINT_VERSION; }

#ifdef _WIN32

std::map<std::string, std::string> versionStrings(const std::string& path) {
    std::map<std::string, std::string> strings;
    std::wstring file = widePath(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // A size of 0 covers a missing file as well as one without a version resource.
    if (size == 0) return strings;
    // The pointers that VerQueryValueW gives back lie inside this block, so it has to live until
    // the last value is copied.
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return strings;
    // The first language and code page of the translation table names the string table.
    struct Translation {
        WORD language, codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
        length < sizeof(Translation))
        return strings;
    static const char* const names[] = {"FileVersion",  "ProductVersion",   "FileDescription", "InternalName",
                                        "OriginalFilename", "ProductName", "CompanyName",     "LegalCopyright"};
    // Eight hex digits and the null. Language 0x0409 with code page 0x04B0 makes "040904b0", the
    // form in which string tables are named.
    char table[9];
    snprintf(table, sizeof table, "%04x%04x", unsigned(translation->language), unsigned(translation->codePage));
    for (const char* name : names) {
        std::wstring query = widePath(std::string("\\StringFileInfo\\") + table + "\\" + name);
        wchar_t* value = nullptr;
        UINT chars = 0;
        // A name the table lacks is left out of the map rather than stored empty.
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) && value) {
            // The length counts the terminating null when there is one.
            size_t n = wcsnlen(value, chars);
            strings[name] = utf8Text(std::wstring(value, n));
        }
    }
    return strings;
}

std::string fileVersion(const std::string& path) {
    auto strings = versionStrings(path);
    auto found = strings.find("FileVersion");
    return found == strings.end() ? std::string() : found->second;
}

#else

namespace {

uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
    // Built byte by byte, so the result does not depend on the byte order of the machine. Nothing
    // is checked here: the caller makes sure that at + 3 lies within the bytes.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t le16(const std::vector<unsigned char>& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }

bool readFile(const std::string& path, std::vector<unsigned char>* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so only ferror tells a complete file from
    // one cut short. It has to be asked before fclose.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// The fields of a flat JSON object whose values are all strings without escapes, as the build
// writes it; anything else ends the reading with what was read so far.
void parseFields(const std::string& json, std::map<std::string, std::string>* fields) {
    // at rests on the brace or comma before a field, and the next quote after it opens the key.
    // After the last value no comma is found, and npos ends the loop.
    size_t at = json.find('{');
    while (at != std::string::npos) {
        size_t keyStart = json.find('"', at);
        if (keyStart == std::string::npos) return;
        size_t keyEnd = json.find('"', keyStart + 1);
        if (keyEnd == std::string::npos) return;
        size_t colon = json.find_first_not_of(" \t", keyEnd + 1);
        if (colon == std::string::npos || json[colon] != ':') return;
        size_t valueStart = json.find_first_not_of(" \t", colon + 1);
        if (valueStart == std::string::npos || json[valueStart] != '"') return;
        size_t valueEnd = json.find('"', valueStart + 1);
        if (valueEnd == std::string::npos) return;
        std::string value = json.substr(valueStart + 1, valueEnd - valueStart - 1);
        // A backslash may mean that the quote found above was an escaped one and the value is cut
        // short, so reading stops before it is stored.
        if (value.find('\\') != std::string::npos) return;
        (*fields)[json.substr(keyStart + 1, keyEnd - keyStart - 1)] = value;
        at = json.find(',', valueEnd);
    }
}

}  // namespace

std::map<std::string, std::string> versionStrings(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::vector<unsigned char> b;
    // The size is tested before any byte is looked at. 52 bytes is the length of a 32-bit ELF
    // header, which covers the header fields read below.
    if (!readFile(path, &b) || b.size() < 52 || memcmp(b.data(), "\x7f" "ELF", 4) != 0 || b[4] != 1 || b[5] != 1)
        return fields;  // not a 32-bit little-endian ELF file
    // Held in 64 bits so that the table's end, computed from values in the file, cannot wrap
    // around and pass the size check.
    const uint64_t phoff = le32(b, 28), phentsize = le16(b, 42), phnum = le16(b, 44);
    // 32 bytes is the size of a 32-bit program header. Larger entries are accepted, because the
    // loop steps by the size the file states.
    if (phentsize < 32 || phoff + phentsize * phnum > b.size()) return fields;
    // Notes are in the PT_NOTE segments: name size, description size, type, then the name and the
    // description, each padded to 4 bytes.
    for (uint64_t i = 0; i < phnum; ++i) {
        size_t ph = size_t(phoff + i * phentsize);
        if (le32(b, ph) != 4) continue;  // PT_NOTE
        uint64_t offset = le32(b, ph + 4), end = offset + le32(b, ph + 16);
        // A segment that claims to run past the end of the file is skipped, and the remaining ones
        // are still tried.
        if (end > b.size()) continue;
        while (offset + 12 <= end) {
            uint64_t nameSize = le32(b, size_t(offset)), descSize = le32(b, size_t(offset + 4));
            uint32_t type = le32(b, size_t(offset + 8));
            // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a name of 5
            // bytes takes 8, one of 4 stays 4.
            uint64_t name = offset + 12, desc = name + ((nameSize + 3) & ~uint64_t(3));
            uint64_t next = desc + ((descSize + 3) & ~uint64_t(3));
            // This check comes before the name and description are touched: it proves that both
            // lie within the segment, and so within the file. Since next is at least 12 past
            // offset, the loop always moves on.
            if (next > end) break;
            // The name size of 4 counts the null after "FDO", and memcmp compares that null too.
            if (type == 0xcafe1a7e && nameSize == 4 && memcmp(&b[size_t(name)], "FDO", 4) == 0) {
                std::string json(reinterpret_cast<const char*>(&b[size_t(desc)]), size_t(descSize));
                parseFields(json.c_str(), &fields);  // up to the terminating null
                return fields;
            }
            offset = next;
        }
    }
    return fields;
}

std::string fileVersion(const std::string& path) {
    auto fields = versionStrings(path);
    // The JSON note calls the field "version", where the Windows resource has "FileVersion".
    auto found = fields.find("version");
    return found == fields.end() ? std::string() : found->second;
}

#endif
