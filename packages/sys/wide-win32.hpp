// What the Windows parts of sys share: UTF-8 to and from the wide-character API, system error
// codes as errno values or as the system's text, and a handle that closes itself. Included by
// -win32 files only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "packages/base/error.hpp"

namespace sys {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The errno value PathError carries for a system error code (EIO for the ones without one).
int errnoOf(DWORD code);

// The system's text for an error code in the user's language, as UTF-8 without the line end;
// its first insert ("%1") filled with `first`, the others dropped (fillMessageInserts). "" when
// the system has no text for the code.
std::string systemMessage(DWORD code, std::string_view first = {});

// "<op> <path>: <the system's text>", or "<op>: <the system's text>" when the path fills the
// text's first insert (describePathFailure).
base::Error windowsError(std::string_view op, std::string_view path, DWORD code);

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  // Closes now and reports whether that worked.
  bool close() {
    const BOOL ok = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

}  // namespace sys
