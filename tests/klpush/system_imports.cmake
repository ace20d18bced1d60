# KLPush.exe is copied alone onto a shop's PC: every DLL it names, loaded at start or on
# first call, must be one that Windows itself ships. A library linked by name instead of
# statically (zlib, the C++ runtime, winpthread) starts fine under Wine, which has it,
# and fails on Windows with a missing-DLL box before the program runs at all.
#   cmake -DEXE=<KLPush.exe> -DOBJDUMP=<objdump> -P system_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(windows_ships
    advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 kernel32 mswsock msvcrt ntdll odbc32 ole32 oleaut32
    shcore shell32 shlwapi user32 uxtheme version winhttp ws2_32)

execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed with status ${status}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
if(NOT entries)
  message(FATAL_ERROR "${EXE} names no DLL at all: the dump was not understood")
endif()
set(foreign "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "DLL Name: *" "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  if(NOT base IN_LIST windows_ships AND NOT base MATCHES "^api-ms-win-")
    list(APPEND foreign "${dll}")
  endif()
endforeach()
list(REMOVE_DUPLICATES foreign)
if(foreign)
  list(JOIN foreign ", " names)
  message(FATAL_ERROR "${EXE} needs DLLs that Windows does not ship: ${names}")
endif()
list(LENGTH entries count)
message(STATUS "${count} imported DLLs, all shipped with Windows")
