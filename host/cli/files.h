// Whole-file reading, and output that appears under its name only once it is complete.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Reads a file; on failure error says why, in the C runtime's words.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// A name in the same directory as path, unique within this process and among processes.
std::string temporaryNameFor(const std::string& path);
// Moves a finished temporary file to its final name, replacing what was there.
bool commitOutput(const std::string& temporary, const std::string& path, std::string* error);
// Writes bytes to a temporary file and commits it; nothing is left behind on failure.
bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
void removeFile(const std::string& path);

bool isDirectory(const std::string& path);
bool makeDirectory(const std::string& path, std::string* error);
// The text after the last slash or backslash.
std::string baseName(const std::string& path);
// The lower-case extension without its dot, or "" when there is none.
std::string extensionOf(const std::string& path);
// path without its extension, then "." and extension.
std::string withExtension(const std::string& path, const std::string& extension);
std::string errorText(int error);
