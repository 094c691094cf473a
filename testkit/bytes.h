// Byte strings for the codec suites: repeated and counting bytes, packed chunks, concatenation.
#pragma once
#include <stdint.h>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes repeat(int count, uint8_t value) { return Bytes(size_t(count), value); }

// count bytes, each differing from its neighbours.
inline Bytes counting(int count, uint8_t first) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(uint8_t(first + i));
    return bytes;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A packed run chunk of count bytes of value (count 2..129; 129 is header 0x80).
inline Bytes run(int count, uint8_t value) { return {uint8_t(257 - count), value}; }

// A packed literal chunk of count counting bytes from first.
inline Bytes literal(int count, uint8_t first) {
    Bytes chunk{uint8_t(count - 1)};
    for (int i = 0; i < count; ++i) chunk.push_back(uint8_t(first + i));
    return chunk;
}
