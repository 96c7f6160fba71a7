// leave-mark [--load LIBRARY...]: a stand-in for one of the system's programs that must not run
// (the tests copy it as rundll32.exe into the folders Windows would search first). Run with any
// words, it writes an empty file named like itself with ".ran" appended; with --load it then
// loads each library (full paths), so a test can see that its stand-in libraries leave their own
// mark when loaded. A Windows program, run under Wine by the tests of the Windows program.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

int main() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  HANDLE mark = ::CreateFileW((self + L".ran").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(mark);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2 || std::wcscmp(argv[1], L"--load") != 0) return 0;
  for (int i = 2; i < argc; ++i) {
    if (::LoadLibraryW(argv[i]) == nullptr) {
      std::fprintf(stderr, "leave-mark: cannot load library %d: error %lu\n", i, ::GetLastError());
      return 1;
    }
  }
  return 0;
}
