// hold-file PATH none|r|rwd MILLISECONDS [CONTENT-FILE]: holds a file open for a while, as a
// virus scanner, a backup tool, an editor or another program reading it does, sharing nothing,
// reading only, or reading, writing and deletion with others. Prints "held" once the file is
// open, and ends when it has let go.
//
// With CONTENT-FILE it is the program that owns the file (an agent, say) and writes it while it
// holds it: it waits until another program has begun to replace the file (that program's
// temporary file, "." + the file's name + ".tmp" and more, shows up beside it), then writes the
// content of CONTENT-FILE over the file's own, prints "wrote", and holds the file for
// MILLISECONDS more. It ends with status 3 when no such temporary file shows up within a minute.
//
// A Windows program, run under Wine by the tests of the Windows program.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The whole content of a file, or false when it cannot be read.
bool readAll(const wchar_t* path, std::string& out) {
  HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ::ReadFile(h, buf, sizeof buf, &n, nullptr) != FALSE) && n > 0) out.append(buf, n);
  ::CloseHandle(h);
  return ok;
}

// Whether another program's temporary file for `path` is there.
bool replacing(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((folder + L"." + name + L".tmp*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return true;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  DWORD share = 0;
  bool known = argv != nullptr && (argc == 4 || argc == 5);
  if (known && std::wcscmp(argv[2], L"r") == 0) {
    share = FILE_SHARE_READ;
  } else if (known && std::wcscmp(argv[2], L"rwd") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (known && std::wcscmp(argv[2], L"none") != 0) {
    known = false;
  }
  if (!known) {
    std::fputs("usage: hold-file PATH none|r|rwd MILLISECONDS [CONTENT-FILE]\n", stderr);
    return 2;
  }
  std::string content;
  const bool writes = argc == 5;
  if (writes && !readAll(argv[4], content)) {
    std::fprintf(stderr, "hold-file: cannot read the content: error %lu\n", ::GetLastError());
    return 1;
  }
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ | (writes ? GENERIC_WRITE : 0), share, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold-file: cannot open the file: error %lu\n", ::GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  if (writes) {
    const ULONGLONG until = ::GetTickCount64() + 60000;
    while (!replacing(argv[1])) {
      if (::GetTickCount64() >= until) {
        std::fputs("hold-file: nobody began to replace the file\n", stderr);
        ::CloseHandle(h);
        return 3;
      }
      ::Sleep(10);
    }
    DWORD n = 0;
    if (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) ||
        n != content.size() || !::SetEndOfFile(h) || !::FlushFileBuffers(h)) {
      std::fprintf(stderr, "hold-file: cannot write the file: error %lu\n", ::GetLastError());
      ::CloseHandle(h);
      return 1;
    }
    std::fputs("wrote\n", stdout);
    std::fflush(stdout);
  }
  ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  ::CloseHandle(h);
  return 0;
}
