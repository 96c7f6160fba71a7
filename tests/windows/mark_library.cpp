// A stand-in for one of the system's libraries that must not be loaded (the tests copy it as
// CRYPT32.dll and bcrypt.dll beside a copy of the program): loaded, it writes an empty file named
// like itself with ".loaded" appended. It exports nothing; a program that calls into it fails.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(self, path.data(), MAX_PATH));
  HANDLE mark = ::CreateFileW((path + L".loaded").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) ::CloseHandle(mark);
  return TRUE;
}
