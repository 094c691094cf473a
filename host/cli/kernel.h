// The stand-in kernel as the command reaches it on Windows.
#pragma once
#include <string>

#ifdef _WIN32
// Loads ORVKRN.dll from the command's own folder and takes its functions from it, before anything
// calls the kernel; false, with error naming a missing DLL or function, when it cannot.
bool loadKernel(std::string* error);
#endif
