// The one home of the portable PNG decoder (for the kinds of PNG that zlib does not
// decode row by row here) and of the PNG writer; pictures are read from and written
// to memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
