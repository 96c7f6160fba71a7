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

# OpenSSL serves TLS (certificates checked against the Windows certificate store), SHA-256 and
# random bytes.
_tess_static_lib(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
_tess_static_lib(OpenSSL::SSL libssl.a OpenSSL::Crypto)
_tess_static_lib(CURL::libcurl libcurl.a OpenSSL::SSL OpenSSL::Crypto
  /usr/x86_64-w64-mingw32/lib/libz.a ws2_32 crypt32 bcrypt iphlpapi)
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
