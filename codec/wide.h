// Byte moves of the row codec, many bytes at a time. Every copy and fill writes exactly the
// bytes asked for and reads only the bytes it copies: spans of 16 bytes or more move as 16-byte
// blocks, the last block ending at the span's end and overlapping the one before it; shorter
// spans move as two overlapping halves of 8 or 4 bytes, or byte by byte below 4.
//
// Each row function of the codec is compiled twice from the same code: once for processors
// with SSE2, whose 16-byte registers move a block at once, and once for any i686 processor,
// which moves it in four 32-bit words. A caller asks which one to run once for all the rows of a
// call, a load or a file, not per row; both give the same bytes. The answer comes from what the
// system already knows of the processor (glibc's feature record, filled by the loader; Windows'
// IsProcessorFeaturePresent), never from cpuid of our own: on a virtual machine every cpuid is a
// trap, and libgcc's feature test would run a dozen at every load of the module.
// MACPAINT_CODEC_I686 makes the codec take the i686 path everywhere, so that tests can run it.
#pragma once
#include <stdint.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/platform/x86.h>
#endif

#define MACPAINT_INLINE __attribute__((always_inline)) inline
#define MACPAINT_SSE2 __attribute__((target("sse2")))
// The two compilations of a row function stay out of line, so that choosing between them is a
// test and a jump. The SSE2 one keeps 16-byte values on the stack, which must then be aligned to
// 16 bytes; a host on 32-bit Windows may call with the stack aligned to 4 bytes only, so that
// function aligns its own frame. Both SSE2 kinds start on a 64-byte boundary, so that where
// their loops fall, and so their speed, does not move with the code linked around them.
#define MACPAINT_ROW_SSE2 __attribute__((target("sse2"), force_align_arg_pointer, noinline, aligned(64)))
#define MACPAINT_ROW_I686 __attribute__((noinline))
// A loop over many rows compiled for SSE2 that a MACPAINT_ROW_SSE2 function calls once its frame
// is aligned: without a frame of its own to realign, it keeps all seven registers for its work.
#define MACPAINT_ALIGNED_SSE2 __attribute__((target("sse2"), noinline, aligned(64)))

namespace macpaint {

typedef uint8_t Block __attribute__((vector_size(16)));
constexpr int32_t kBlockBytes = sizeof(Block);

inline bool haveSse2() {
#ifdef MACPAINT_CODEC_I686
    return false;
#elif defined(_WIN32)
    return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
#else
    return CPU_FEATURE_ACTIVE(SSE2);
#endif
}

// The blocks below move through __builtin_memcpy, not memcpy: with _FORTIFY_SOURCE (the
// hardened Linux build) glibc's memcpy is a checking wrapper around it, through which GCC keeps
// these blocks on the stack instead of in registers, and a batch's unpacking took six times as
// long. A copy of a fixed size into an object of that size has nothing to check.
template <typename T>
MACPAINT_INLINE T loadBytes(const uint8_t* from) {
    T value;
    __builtin_memcpy(&value, from, sizeof value);
    return value;
}

template <typename T>
MACPAINT_INLINE void storeBytes(uint8_t* to, const T& value) {
    __builtin_memcpy(to, &value, sizeof value);
}

MACPAINT_INLINE void copyBlock(uint8_t* to, const uint8_t* from, const Block& flips) {
    Block block;
    __builtin_memcpy(&block, from, kBlockBytes);
    block ^= flips;
    __builtin_memcpy(to, &block, kBlockBytes);
}

// to[i] = from[i] ^ flip for i in [0, count), with the two overlapping moves of T that cover
// count bytes, sizeof(T) <= count <= 2 sizeof(T).
template <typename T>
MACPAINT_INLINE void copyPair(uint8_t* to, const uint8_t* from, int32_t count, const T& flip) {
    const T head = loadBytes<T>(from) ^ flip;
    const T tail = loadBytes<T>(from + count - int32_t(sizeof(T))) ^ flip;
    storeBytes(to, head);
    storeBytes(to + count - int32_t(sizeof(T)), tail);
}

// to[i] = from[i] ^ flip for i in [0, count), 1 <= count; flip is 0x00 or 0xFF.
MACPAINT_INLINE void copyBytes(uint8_t* to, const uint8_t* from, int32_t count, uint8_t flip) {
    if (count < 4) {
        to[0] = from[0] ^ flip;
        to[count >> 1] = from[count >> 1] ^ flip;
        to[count - 1] = from[count - 1] ^ flip;
    } else if (count < 8) {
        copyPair<uint32_t>(to, from, count, flip * 0x01010101u);
    } else if (count < kBlockBytes) {
        copyPair<uint64_t>(to, from, count, flip * 0x0101010101010101ull);
    } else {
        const Block flips = Block{} + flip;
        for (int32_t i = 0; i < count - kBlockBytes; i += kBlockBytes) copyBlock(to + i, from + i, flips);
        copyBlock(to + count - kBlockBytes, from + count - kBlockBytes, flips);
    }
}

MACPAINT_INLINE void moveBlock(uint8_t* to, const uint8_t* from) {
    Block block;
    __builtin_memcpy(&block, from, kBlockBytes);
    __builtin_memcpy(to, &block, kBlockBytes);
}

// fillBytes for count > 16.
MACPAINT_INLINE void fillLongBytes(uint8_t* to, uint8_t value, int32_t count) {
    const Block values = Block{} + value;
    for (int32_t i = 0; i < count - kBlockBytes; i += kBlockBytes) storeBytes(to + i, values);
    storeBytes(to + count - kBlockBytes, values);
}

// A whole row of 72 bytes: four blocks and eight bytes, no two stores overlapping.
MACPAINT_INLINE void copyRow(uint8_t* to, const uint8_t* from) {
    for (int32_t i = 0; i < 64; i += kBlockBytes) moveBlock(to + i, from + i);
    storeBytes(to + 64, loadBytes<uint64_t>(from + 64));
}

MACPAINT_INLINE void fillRow(uint8_t* to, uint8_t value) {
    const Block values = Block{} + value;
    for (int32_t i = 0; i < 64; i += kBlockBytes) storeBytes(to + i, values);
    typedef uint64_t Halves __attribute__((vector_size(16)));
    storeBytes(to + 64, Halves(values)[0]);
}

// to[i] = value for i in [0, count), 2 <= count.
MACPAINT_INLINE void fillBytes(uint8_t* to, uint8_t value, int32_t count) {
    if (count < 4) {
        to[0] = to[1] = to[count - 1] = value;
    } else if (count < 8) {
        const uint32_t values = value * 0x01010101u;
        storeBytes(to, values);
        storeBytes(to + count - 4, values);
    } else if (count < kBlockBytes) {
        const uint64_t values = value * 0x0101010101010101ull;
        storeBytes(to, values);
        storeBytes(to + count - 8, values);
    } else {
        const Block values = Block{} + value;
        for (int32_t i = 0; i < count - kBlockBytes; i += kBlockBytes) storeBytes(to + i, values);
        storeBytes(to + count - kBlockBytes, values);
    }
}

}  // namespace macpaint
