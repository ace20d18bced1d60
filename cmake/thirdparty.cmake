# Header-only libraries from Debian's packages. The cross build must never see
# /usr/include (it would bring glibc's headers), so both builds reach these
# headers through a private folder that holds links to just them.
set(KL_THIRDPARTY_INCLUDE "${CMAKE_BINARY_DIR}/thirdparty/include")
file(MAKE_DIRECTORY "${KL_THIRDPARTY_INCLUDE}")
foreach(dir nlohmann fmt boost stb)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${KL_THIRDPARTY_INCLUDE}/${dir}" SYMBOLIC)
endforeach()

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/delay_import.cmake")
endif()

add_library(kl_thirdparty_headers INTERFACE)
target_include_directories(kl_thirdparty_headers SYSTEM INTERFACE "${KL_THIRDPARTY_INCLUDE}")

# {fmt} from its headers, but compiled once (cmake/fmt.cpp) rather than in header-only
# mode, where every object that formats compiled the whole implementation again.
add_library(kl_fmt STATIC "${CMAKE_CURRENT_LIST_DIR}/fmt.cpp")
target_link_libraries(kl_fmt PUBLIC kl_thirdparty_headers)
add_library(kl::fmt ALIAS kl_fmt)

add_library(kl_json INTERFACE)
target_link_libraries(kl_json INTERFACE kl_thirdparty_headers)
add_library(kl::json ALIAS kl_json)

add_library(kl_boost INTERFACE)
target_link_libraries(kl_boost INTERFACE kl_thirdparty_headers)
target_compile_definitions(kl_boost INTERFACE BOOST_ALL_NO_LIB BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(kl_boost INTERFACE kl::delay::ws2_32 kl::delay::mswsock)
endif()
add_library(kl::boost ALIAS kl_boost)

add_library(kl_stb INTERFACE)
target_link_libraries(kl_stb INTERFACE kl_thirdparty_headers)
add_library(kl::stb ALIAS kl_stb)

# JPEG: Debian's libjpeg-turbo natively; for Windows its source package, cross-built
# once per build folder and linked statically.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(KL_JPEG_PREFIX "${CMAKE_BINARY_DIR}/thirdparty/libjpeg-turbo")
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/libjpeg-turbo-mingw" "${CMAKE_BINARY_DIR}/thirdparty/libjpeg-turbo-work"
            "${KL_JPEG_PREFIX}" "${CMAKE_TOOLCHAIN_FILE}"
    RESULT_VARIABLE jpeg_built)
  if(NOT jpeg_built EQUAL 0)
    message(FATAL_ERROR "could not cross-build libjpeg-turbo from Debian's source package: run scripts/setup")
  endif()
  add_library(kl_jpeg STATIC IMPORTED)
  set_target_properties(kl_jpeg PROPERTIES IMPORTED_LOCATION "${KL_JPEG_PREFIX}/lib/libjpeg.a"
                                           INTERFACE_INCLUDE_DIRECTORIES "${KL_JPEG_PREFIX}/include")
else()
  find_package(JPEG REQUIRED)
  add_library(kl_jpeg INTERFACE)
  target_link_libraries(kl_jpeg INTERFACE JPEG::JPEG)
endif()
add_library(kl::jpeg ALIAS kl_jpeg)

# Whole-buffer deflate: Debian's libdeflate natively; for Windows its source package,
# cross-built once per build folder and linked statically.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(KL_LIBDEFLATE_PREFIX "${CMAKE_BINARY_DIR}/thirdparty/libdeflate")
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/libdeflate-mingw" "${CMAKE_BINARY_DIR}/thirdparty/libdeflate-work"
            "${KL_LIBDEFLATE_PREFIX}"
    RESULT_VARIABLE libdeflate_built)
  if(NOT libdeflate_built EQUAL 0)
    message(FATAL_ERROR "could not cross-build libdeflate from Debian's source package: run scripts/setup")
  endif()
  add_library(kl_libdeflate STATIC IMPORTED)
  set_target_properties(kl_libdeflate PROPERTIES IMPORTED_LOCATION "${KL_LIBDEFLATE_PREFIX}/lib/libdeflate.a"
                                                 INTERFACE_INCLUDE_DIRECTORIES "${KL_LIBDEFLATE_PREFIX}/include")
else()
  find_path(KL_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  find_library(KL_LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
  add_library(kl_libdeflate UNKNOWN IMPORTED)
  set_target_properties(kl_libdeflate PROPERTIES IMPORTED_LOCATION "${KL_LIBDEFLATE_LIBRARY}"
                                                 INTERFACE_INCLUDE_DIRECTORIES "${KL_LIBDEFLATE_INCLUDE}")
endif()
add_library(kl::libdeflate ALIAS kl_libdeflate)

if(WIN32)
  # Linked in: Windows has no zlib of its own for the program to find.
  find_library(KL_ZLIB_STATIC NAMES libz.a REQUIRED)
  find_path(KL_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(ZLIB::ZLIB STATIC IMPORTED)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${KL_ZLIB_STATIC}"
                                              INTERFACE_INCLUDE_DIRECTORIES "${KL_ZLIB_INCLUDE}")
else()
  find_package(ZLIB REQUIRED)
endif()
find_package(Threads REQUIRED)
