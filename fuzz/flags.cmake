# What every source of a fuzz build is compiled with: the fuzzer's coverage and the
# address and undefined-behaviour sanitizers.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
# libstdc++ offers <expected> only to a compiler that says it implements C++20's
# concepts in full (__cpp_concepts >= 202002L); clang 16 implements what <expected>
# uses but still reports 201907L, so the build states the newer value.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
