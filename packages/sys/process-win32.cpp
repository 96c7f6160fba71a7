// Processes on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fmt/format.h>

#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packages/base/terminal_hold.hpp"
#include "packages/sys/process.hpp"
#include "packages/sys/wide-win32.hpp"

namespace sys {

namespace {

// How long a child (and what it started) has to end by itself after a cancellation before it is
// terminated.
constexpr DWORD kGraceMs = 2000;

// The environment block CreateProcessW takes: "NAME=value" entries, each ended by a NUL, and one
// more NUL.
std::wstring environmentBlock(const std::vector<std::string>& envList) {
  std::wstring block;
  for (const std::string& v : envList) {
    block += widen(v);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Whether every process of the job has ended.
bool jobEmpty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr)) {
    return true;
  }
  return info.ActiveProcesses == 0;
}

}  // namespace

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
  std::wstring block = environmentBlock(envList);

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

  // The child inherits its three standard handles and nothing else: this process's sockets
  // (libcurl's among them) are inheritable by default.
  HANDLE inherited[3];
  DWORD inheritedCount = 0;
  for (HANDLE h : {input, outWrite, errWrite}) {
    if (h != nullptr) inherited[inheritedCount++] = h;
  }
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  const bool haveList =
      ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
      ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = input;
  si.StartupInfo.hStdOutput = outWrite;
  si.StartupInfo.hStdError = errWrite;
  if (haveList) si.lpAttributeList = attrs;

  // The console input mode before the child runs, set again after it ended: an interactive
  // child that switched echo off and was ended leaves the console as it found it.
  // It is put back as well when a second interrupt ends this process at once.
  HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD consoleMode = 0;
  const bool haveConsoleMode = interactive && ::GetConsoleMode(console, &consoleMode) != FALSE;
  std::unique_ptr<base::TerminalModeHold> hold;
  if (haveConsoleMode) hold = std::make_unique<base::TerminalModeHold>(0);

  // The child and whatever it starts run in a job, so ending it ends them all. It starts
  // suspended until it is in the job. A captured child gets a process group of its own, which
  // Ctrl-Break reaches alone (the console's SIGTERM); an interactive one stays in the console's
  // group, where a Ctrl-C typed by the user reaches it as it reaches this process.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  DWORD creation = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (haveList) creation |= EXTENDED_STARTUPINFO_PRESENT;
  if (!interactive) creation |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  // The program's path as found on PATH (or the command interpreter's) is the application name:
  // Windows runs that file and looks nowhere else, not in this program's folder nor in the
  // current folder.
  const BOOL started = ::CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                                        creation, block.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD startError = started ? 0 : ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (input != nullptr) ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    if (job != nullptr) ::CloseHandle(job);
    oc.startErr = windowsError("fork/exec", launch.program, startError);
    return oc;
  }
  const bool inJob = job != nullptr && ::AssignProcessToJobObject(job, pi.hProcess) != FALSE;
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);

  {
    HANDLE process = pi.hProcess;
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
    // A cancellation ends the child as a shell ends a job: Ctrl-Break to a captured child's
    // group, a grace for the child and what it started to end, then the whole job is
    // terminated. The rest of the job gets its grace too when the child itself is quicker.
    bool ending = false, exited = false;
    ULONGLONG graceEnds = 0;
    auto terminateAll = [&] {
      if (inJob) ::TerminateJobObject(job, 1);
      ::TerminateProcess(process, 1);
    };
    while (true) {
      turn();
      if (!exited) exited = ::WaitForSingleObject(process, 20) == WAIT_OBJECT_0;
      if (exited && (!ending || !inJob || jobEmpty(job))) break;
      if (exited) ::Sleep(20);
      if (!ending && ctx.done()) {
        ending = true;
        oc.ended = true;
        graceEnds = ::GetTickCount64() + kGraceMs;
        if (!interactive) ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId);
      }
      if (ending && ::GetTickCount64() >= graceEnds) {
        terminateAll();
        if (exited) break;
        ::WaitForSingleObject(process, INFINITE);
        exited = true;
        break;
      }
    }
    turn();
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) oc.exitCode = static_cast<int>(code);
  }
  if (haveConsoleMode) ::SetConsoleMode(console, consoleMode);
  if (job != nullptr) ::CloseHandle(job);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return oc;
}

base::Error startDetached(const Launch& launch, const std::vector<std::string>& envList) {
  // The program's full path is the application name. Given only a command line, Windows looks a
  // bare name up in this program's own folder and in the current folder before the system
  // folder: a rundll32.exe lying in a download folder or in the folder where the user runs a
  // command would run with the user's rights and the sign-in address. No handle of this process
  // is inherited.
  std::wstring app = widen(launch.program);
  std::wstring cmdLine = widen(launch.commandLine);
  std::wstring block = environmentBlock(envList);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si,
                        &pi)) {
    return windowsError("exec:", launch.program, ::GetLastError());
  }
  ::CloseHandle(pi.hThread);
  std::thread([h = pi.hProcess] {
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
  }).detach();
  return {};
}

base::Result<std::string> systemProgram(std::string_view name) {
  const UINT size = ::GetSystemDirectoryW(nullptr, 0);
  std::wstring folder(size, L'\0');
  const UINT n = size == 0 ? 0 : ::GetSystemDirectoryW(folder.data(), size);
  if (n == 0 || n >= size) return windowsError("exec:", name, ::GetLastError());
  folder.resize(n);
  return narrow(folder) + "\\" + std::string(name) + ".exe";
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

bool isThisUserOrRoot(uint32_t) {
  return false;
}

base::Result<std::string> userHomeDir() {
  return base::newError("%userprofile% is not defined");
}

}  // namespace sys
