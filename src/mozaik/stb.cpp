// The one home of the PNG decoder; pictures are read from memory only. Its large
// buffers come from the converting thread's workspace.
#include "mozaik/workspace.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MALLOC(bytes) kl::mozaik::Workspace::allocate(bytes)
#define STBI_REALLOC(p, bytes) kl::mozaik::Workspace::reallocate(p, bytes)
#define STBI_FREE(p) kl::mozaik::Workspace::release(p)

#include <stb/stb_image.h>
