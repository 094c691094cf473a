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
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
