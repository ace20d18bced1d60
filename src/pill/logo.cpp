#include "pill/logo.h"

// The build names the file (KL_PILL_LOGO); the assembler's .incbin reads it as it is.
// PE's assembler knows no section stack, so the block names the section it returns to.
#ifdef _WIN32
#define KL_LOGO_SECTION ".section .rdata,\"dr\"\n"
#define KL_LOGO_END ".text\n"
#else
#define KL_LOGO_SECTION ".pushsection .rodata\n"
#define KL_LOGO_END ".popsection\n"
#endif

asm(KL_LOGO_SECTION
    ".balign 16\n"
    "kl_pill_logo:\n"
    " .incbin \"" KL_PILL_LOGO
    "\"\n"
    "kl_pill_logo_end:\n"
    " .byte 0\n" KL_LOGO_END);

extern "C" const char kl_pill_logo[], kl_pill_logo_end[];

namespace kl::pill {

std::string_view embeddedLogo() { return {kl_pill_logo, static_cast<size_t>(kl_pill_logo_end - kl_pill_logo)}; }

}  // namespace kl::pill
