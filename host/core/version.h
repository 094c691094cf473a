// The version a binary of this project carries, read back from its file: on Windows the string
// table of its VERSIONINFO resource, on Linux the package metadata note (.note.package) its
// linker wrote.
#pragma once
#include <map>
#include <string>

// The version this host was built as (the project's version).
const char* hostVersion();

// Every version string the binary at path carries, by name: on Windows FileVersion,
// ProductVersion, FileDescription, InternalName, OriginalFilename, ProductName, CompanyName and
// LegalCopyright; on Linux the fields of the note (type, os, name, version, architecture).
// Empty when the file cannot be read or carries none.
std::map<std::string, std::string> versionStrings(const std::string& path);

// Its version alone (FileVersion / version); empty when it has none.
std::string fileVersion(const std::string& path);
