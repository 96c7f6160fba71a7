// hold-file PATH none|r|rwd MILLISECONDS: holds a file open for a while, as a virus scanner, a
// backup tool, an editor or another program reading it does, sharing nothing, reading only, or
// reading, writing and deletion with others. Prints "held" once the file is open, and ends when
// it has let go. A Windows program, run under Wine by the tests of the Windows program.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  DWORD share = 0;
  bool known = argv != nullptr && argc == 4;
  if (known && std::wcscmp(argv[2], L"r") == 0) {
    share = FILE_SHARE_READ;
  } else if (known && std::wcscmp(argv[2], L"rwd") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (known && std::wcscmp(argv[2], L"none") != 0) {
    known = false;
  }
  if (!known) {
    std::fputs("usage: hold-file PATH none|r|rwd MILLISECONDS\n", stderr);
    return 2;
  }
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold-file: cannot open the file: error %lu\n", ::GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  ::CloseHandle(h);
  return 0;
}
