# The libraries of the Windows build, as scripts/build-windows leaves them under
# TESSOLVANE_WINDOWS_DEPS, under the target names the Linux build gets from its packages.
set(_deps "${TESSOLVANE_WINDOWS_DEPS}")
if(NOT EXISTS "${_deps}/lib/libcurl.a")
  message(FATAL_ERROR "no Windows libraries under '${_deps}': build with scripts/build-windows")
endif()

function(_tess_static_lib target file)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_deps}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# The system libraries that are not among Windows' KnownDLLs, linked delay-loaded: Windows would
# look for such a library beside the program first when it starts, so the program imports none of
# them at start and loads each on its first call, after main has limited the search to the
# system folder (cli/system_libraries-win32.cpp; scripts/check-windows-imports checks the
# imports). crypt32 serves curl's reading of the Windows certificate store for an HTTPS
# connection; bcrypt only curl's fallback random, which OpenSSL's own leaves unused (OpenSSL 3.0
# as built here seeds from advapi32's CryptGenRandom). GNU ld has no /DELAYLOAD: dlltool makes a
# delay-load import library from a .def listing every function of mingw-w64's import library,
# whose calls go through the runtime's __delayLoadHelper2 (libmingwex): on the first call it loads
# the library by its name with LoadLibraryA, which searches where the process's default says.
find_program(TESSOLVANE_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
find_program(TESSOLVANE_NM x86_64-w64-mingw32-nm REQUIRED)
function(_tess_delay_loaded target dll)
  set(dir "${CMAKE_BINARY_DIR}/delay-loaded")
  set(def "${dir}/${dll}.def")
  set(lib "${dir}/lib${dll}.a")
  execute_process(
    COMMAND "${TESSOLVANE_NM}" -g --defined-only "/usr/x86_64-w64-mingw32/lib/lib${dll}.a"
    OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^__imp_" "  ")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  list(JOIN imports "\n" exports)
  # Written, and the library made, again only when the list changes.
  file(CONFIGURE OUTPUT "${def}" CONTENT "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n" @ONLY)
  if(NOT EXISTS "${lib}" OR "${def}" IS_NEWER_THAN "${lib}")
    execute_process(
      COMMAND "${TESSOLVANE_DLLTOOL}" --input-def "${def}" --dllname "${dll}.dll"
              --output-delaylib "${lib}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${lib}")
endfunction()
_tess_delay_loaded(Windows::crypt32 crypt32)
_tess_delay_loaded(Windows::bcrypt bcrypt)

# OpenSSL serves TLS (certificates checked against the Windows certificate store), SHA-256 and
# random bytes.
_tess_static_lib(OpenSSL::Crypto libcrypto.a ws2_32 Windows::crypt32 Windows::bcrypt advapi32
  user32)
_tess_static_lib(OpenSSL::SSL libssl.a OpenSSL::Crypto)
_tess_static_lib(CURL::libcurl libcurl.a OpenSSL::SSL OpenSSL::Crypto
  /usr/x86_64-w64-mingw32/lib/libz.a ws2_32 Windows::crypt32 Windows::bcrypt iphlpapi)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
_tess_static_lib(PkgConfig::RE2 libre2.a Threads::Threads)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
  INTERFACE_LINK_LIBRARIES ws2_32)
