// What files.cpp asks of the operating system's own file (files_posix.cpp, files_win32.cpp):
// the few calls that differ, under one name each. Not for use outside host/platform/.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

// What files.cpp gives the systems' files.
// Reads a stream to its end, at most limit bytes; false with error set when it holds more or a
// read fails.
bool readStream(FILE* stream, uint64_t limit, std::vector<uint8_t>* bytes, std::string* error);
// Removes every temporary file registered and not forgotten; safe in a signal handler.
void removeTemporaries();
// temporaryNameFor the file an output's name stands for.
std::string temporaryNameIn(const std::string& target);

namespace os {

// Whether an input that cannot be opened is a directory the system refuses to open (Windows,
// which tells it as "Permission denied"); POSIX opens a directory, whose kind then tells it.
bool refusedAsDirectory(const std::string& path);
// What a file open for reading is.
enum class Kind { regular, directory, other };
// Its kind and size; false with errno set when the system cannot say.
bool describe(FILE* file, Kind* kind, uint64_t* size);
int descriptorOf(FILE* file);
// Moves the file's position to offset; 0 on success.
int seekFile(FILE* file, uint64_t offset);
int processId();
// Makes one directory; 0 on success, else -1 with errno set.
int makeDirectory(const std::string& path);
// The file's name at path removed (UTF-8), safe in a signal handler (no allocation).
void unlinkName(const char* path);
// A special output's own failure before it is written: a name of a standard stream the caller
// closed (Linux). Empty when there is none.
std::string specialOutputRefused(const std::string& path);
// Whether the caller closed standard input (Linux: holdClosedStandardStreams holds it by /dev/null).
bool standardInputClosed();
// An output written as an unnamed file and linked in place: written under its name; or, the name
// being taken, written under *temporary beside what it stands for, for the caller to put in
// place; failed (error set); or not possible here (the caller goes the named way).
enum class Unnamed { written, writtenUnderTemporary, failed, notPossible };
Unnamed writeUnnamed(const std::string& path, const std::vector<uint8_t>& bytes, std::string* temporary,
                     std::string* error);
// Puts a finished temporary file at target (outputTarget of the output's name); the temporary
// name is gone afterwards, whatever happened.
bool commitTo(const std::string& temporary, const std::string& target, std::string* error);
// Creates path for writing, failing when anything (a file, a link) is there already.
FILE* createExclusive(const std::string& path);
void sleepMillisecond();
[[noreturn]] void sleepForever();

}  // namespace os
