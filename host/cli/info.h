// `macpaint info`: what the module and the file's own layout say about a file.
#pragma once
#include <string>
#include "host/core/host.h"

// Describes one file in a few lines; true when the module recognises it and all rows load.
bool describeFile(const FilterModule& module, HostIo& io, const std::string& path, std::string* text);
