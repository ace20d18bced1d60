# System libraries that only some run modes call (sockets, HTTPS, certificates, ODBC,
# a monitor's scale, COM) are loaded on their first call instead of at the program's
# start, so that the button process on Mozaik's window maps and initialises none of
# them. Each becomes an import library whose functions resolve through the delay-load
# helper, made from mingw-w64's own import library: kl::delay::<name>.
find_program(KL_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${KL_MINGW}-dlltool REQUIRED)
set(KL_DELAY_IMPORT_DIR "${CMAKE_BINARY_DIR}/delayimp")
file(MAKE_DIRECTORY "${KL_DELAY_IMPORT_DIR}")

function(kl_delay_import name)
  set(lib "${KL_DELAY_IMPORT_DIR}/lib${name}_delay.a")
  find_library(kl_import_${name} NAMES "lib${name}.a" REQUIRED NO_CACHE)
  if(NOT EXISTS "${lib}" OR "${kl_import_${name}}" IS_NEWER_THAN "${lib}")
    execute_process(COMMAND "${CMAKE_NM}" -g --defined-only "${kl_import_${name}}" OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    # The import library's entries, "<address> I __imp_<function>", make the list of exports.
    string(REGEX MATCHALL "[^\n]* I __imp_[^\n]*" entries "${symbols}")
    set(functions "")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE ".* I __imp_" "" function "${entry}")
      list(APPEND functions "${function}")
    endforeach()
    list(REMOVE_DUPLICATES functions)
    list(JOIN functions "\n" exports)
    file(WRITE "${KL_DELAY_IMPORT_DIR}/${name}.def" "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND "${KL_DLLTOOL}" -d "${KL_DELAY_IMPORT_DIR}/${name}.def" -y "${lib}" -D "${name}.dll"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(kl_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(kl_delay_${name} PROPERTIES IMPORTED_LOCATION "${lib}" INTERFACE_LINK_LIBRARIES delayimp)
  add_library(kl::delay::${name} ALIAS kl_delay_${name})
endfunction()

foreach(name bcrypt crypt32 mswsock odbc32 ole32 shcore shlwapi winhttp ws2_32)
  kl_delay_import(${name})
endforeach()
