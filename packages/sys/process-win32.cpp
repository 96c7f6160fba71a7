// Processes on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fmt/format.h>

#include <cwchar>
#include <string>
#include <thread>

#include "packages/sys/process.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {

ChildOutcome runChild(const base::Context& ctx, const Launch& launch,
                      const std::vector<std::string>& envList, bool interactive,
                      const OutputSink& sink) {
  ChildOutcome oc;
  if (base::Error err = ctx.err()) {
    oc.startErr = err;
    return oc;
  }
  std::wstring cmdLine = widen(launch.commandLine);
  std::wstring app = widen(launch.program);
  std::wstring block;
  for (const std::string& v : envList) {
    block += widen(v);
    block += L'\0';
  }
  block += L'\0';

  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  // Standard output and standard error each have a pipe; the child inherits the write ends.
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!::CreatePipe(&outRead, &outWrite, &sa, 0)) {
    oc.startErr = windowsError("pipe", launch.program, ::GetLastError());
    return oc;
  }
  if (!::CreatePipe(&errRead, &errWrite, &sa, 0)) {
    oc.startErr = windowsError("pipe", launch.program, ::GetLastError());
    ::CloseHandle(outRead);
    ::CloseHandle(outWrite);
    return oc;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  HANDLE input = nullptr;
  if (interactive) {
    HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) {
      ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &input, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    }
  } else {
    input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) input = nullptr;
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      ::CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
  const DWORD startError = started ? 0 : ::GetLastError();
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (input != nullptr) ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    oc.startErr = windowsError("fork/exec", launch.program, startError);
    return oc;
  }
  ::CloseHandle(pi.hThread);

  {
    HANDLE process = pi.hProcess;
    base::Context::Subscription sub = ctx.onDone([process] { ::TerminateProcess(process, 1); });
    // Reads what a pipe holds now, without waiting, and hands each piece to `take`.
    char buf[32768];
    auto readReady = [&](HANDLE pipe, bool& open, const auto& take) {
      while (open) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) {
          open = false;
          break;
        }
        if (avail == 0) break;
        DWORD got = 0;
        const DWORD want = avail < DWORD{sizeof buf} ? avail : DWORD{sizeof buf};
        if (!::ReadFile(pipe, buf, want, &got, nullptr) || got == 0) {
          open = false;
          break;
        }
        take(buf, static_cast<size_t>(got));
      }
    };
    // Standard output found after the standard error was read was mostly written before it, so
    // it goes first (as on POSIX).
    bool outOpen = true, errOpen = true;
    auto turn = [&] {
      auto toSink = [&](const char* p, size_t n) { sink(ChildStream::standardOutput, p, n); };
      readReady(outRead, outOpen, toSink);
      std::string held;
      readReady(errRead, errOpen, [&](const char* p, size_t n) { held.append(p, n); });
      if (!held.empty()) {
        readReady(outRead, outOpen, toSink);
        sink(ChildStream::standardError, held.data(), held.size());
      }
    };
    bool killed = false;
    while (true) {
      turn();
      if (::WaitForSingleObject(process, 20) == WAIT_OBJECT_0) break;
      if (!killed && ctx.done()) {
        ::TerminateProcess(process, 1);
        killed = true;
      }
    }
    turn();
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) oc.exitCode = static_cast<int>(code);
  }
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return oc;
}

base::Error startDetached(const Launch& launch) {
  // No application name: the system looks the program up the way a command line would.
  std::wstring cmdLine = widen(launch.commandLine);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmdLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    return windowsError("exec:", launch.program, ::GetLastError());
  }
  ::CloseHandle(pi.hThread);
  std::thread([h = pi.hProcess] {
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
  }).detach();
  return {};
}

std::vector<std::string> environment() {
  std::vector<std::string> all;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) all.push_back(narrow(p));
    ::FreeEnvironmentStringsW(block);
  }
  return all;
}

base::Result<std::string> executablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return base::newError("locate the running program");
  buf.resize(n);
  return narrow(buf);
}

base::Result<std::string> userHomeDir() {
  return base::newError("%userprofile% is not defined");
}

}  // namespace sys
