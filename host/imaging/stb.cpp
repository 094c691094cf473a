// The implementations of Debian's stb headers, for the formats this command reads and writes.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR        // no float images: nothing here needs libm
#define STBI_FAILURE_USERMSG  // reasons in words ("Corrupt PNG"), not codes ("first not IHDR")
#define STB_IMAGE_WRITE_IMPLEMENTATION
// The writer uses some of its blocks without checking them: a block it cannot have ends the
// encoding with std::bad_alloc (the command reports too little memory) instead of a write
// through a null pointer. What the writer held until then is not given back.
#include <stdlib.h>
#include <new>
static void* writerMalloc(size_t bytes) {
    void* block = malloc(bytes);
    if (!block && bytes) throw std::bad_alloc();
    return block;
}
static void* writerRealloc(void* block, size_t bytes) {
    void* grown = realloc(block, bytes);
    if (!grown && bytes) throw std::bad_alloc();
    return grown;
}
#define STBIW_MALLOC(bytes) writerMalloc(bytes)
#define STBIW_REALLOC(block, bytes) writerRealloc(block, bytes)
#define STBIW_FREE(block) free(block)
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
