# Writes a C++ source that carries every file of the built page (DIST) and lists
# them for page.h's embeddedPage(). The bytes come in through the assembler's
# .incbin, which reads each file as it is.
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(asm "")
set(table "")
set(entries "")
set(i 0)
foreach(f IN LISTS files)
  if(f MATCHES "[\"\\\\]")
    message(FATAL_ERROR "page file name ${f} holds a quote or a backslash")
  endif()
  string(APPEND asm "    \"kl_page_${i}:\\n .incbin \\\"${DIST}/${f}\\\"\\n kl_page_${i}_end:\\n .byte 0\\n\"\n")
  string(APPEND table "extern \"C\" const char kl_page_${i}[], kl_page_${i}_end[];\n")
  string(APPEND entries "    {\"${f}\", {kl_page_${i}, static_cast<size_t>(kl_page_${i}_end - kl_page_${i})}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}" "// Generated from the built page; do not edit.
#include \"app/page.h\"

// PE's assembler knows no section stack, so the block names the section it
// returns to.
#ifdef _WIN32
#define KL_PAGE_SECTION \".section .rdata,\\\"dr\\\"\\n\"
#define KL_PAGE_END \".text\\n\"
#else
#define KL_PAGE_SECTION \".pushsection .rodata\\n\"
#define KL_PAGE_END \".popsection\\n\"
#endif

asm(KL_PAGE_SECTION
    \".balign 16\\n\"
${asm}    KL_PAGE_END);

${table}
namespace kl::app {

std::vector<PageFile> embeddedPageFiles() {
  return {
${entries}  };
}

}  // namespace kl::app
")
