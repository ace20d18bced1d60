// The one home of the portable PNG decoder, for the kinds of PNG that zlib does not
// decode row by row here; pictures are read from memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO

#include <stb/stb_image.h>
