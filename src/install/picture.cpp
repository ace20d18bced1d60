#include "install/picture.h"

#include <cstddef>

// The picture is drawn from src/klpush/resources/button.svg by tools/make-icon and committed;
// the assembler takes its bytes as they are. PE's assembler knows no section stack,
// so the block names the section it returns to.
#ifdef _WIN32
#define KL_PICTURE_SECTION ".section .rdata,\"dr\"\n"
#define KL_PICTURE_END ".text\n"
#else
#define KL_PICTURE_SECTION ".pushsection .rodata\n"
#define KL_PICTURE_END ".popsection\n"
#endif

asm(KL_PICTURE_SECTION
    ".balign 16\n"
    "kl_button_png:\n .incbin \"" KL_BUTTON_PNG "\"\n kl_button_png_end:\n .byte 0\n" KL_PICTURE_END);

extern "C" const char kl_button_png[], kl_button_png_end[];

namespace kl::install {

std::string_view buttonPicture() {
  return {kl_button_png, static_cast<std::size_t>(kl_button_png_end - kl_button_png)};
}

}  // namespace kl::install
