// Names in UTF-8 inside the host, converted where Windows takes wide-character text.
#pragma once
#include <string>

#ifdef _WIN32
// A UTF-8 name as the Windows wide-character functions take it, and wide-character text as UTF-8.
std::wstring widePath(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);
#endif
