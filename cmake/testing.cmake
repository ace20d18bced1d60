# GoogleTest from Debian's sources, built with this build's own toolchain and flags.
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  set(KL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
  set(KL_WINE_RUN "${CMAKE_SOURCE_DIR}/cmake/wine-run")
  # One prefix for the whole run: made once, shut down when the last test is done.
  add_test(NAME wine.up COMMAND "${KL_WINE_RUN}" --up)
  add_test(NAME wine.down COMMAND "${KL_WINE_RUN}" --down)
  set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "WINEPREFIX=${KL_WINE_PREFIX}")
  set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "WINEPREFIX=${KL_WINE_PREFIX}")
endif()

# kl_add_test(<name> SOURCES <files...> [LIBS <targets...>] [NATIVE_ONLY] [WINDOWS_ONLY]
#             [ENV <VAR=value...>])
# Natively every test case becomes its own CTest test; under Wine a whole program is one
# test, because each start of a Windows program costs far more than a test case.
function(kl_add_test name)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY" "" "SOURCES;LIBS;ENV" ${ARGN})
  if(T_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "WINEPREFIX=${KL_WINE_PREFIX};${T_ENV}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
