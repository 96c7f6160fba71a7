// Arguments, environment and standard streams on Windows. The C runtime hands main() its words
// and getenv() its values in the ANSI code page, and opens the standard streams in text mode; the
// program asks for the wide forms and switches the streams to binary instead.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "cmd/tessolvane/cli/standard_streams.hpp"
#include "packages/sys/wide-win32.hpp"

// The C runtime's own splitting of the wide command line, the twin of the narrow argv main() gets.
struct WideStartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,
                                      WideStartupInfo* info);

namespace tessolvane {
namespace {

// Writes to a console as UTF-16 through WriteConsoleW, so the console's code page plays no part.
// A UTF-8 sequence cut by the end of the buffer waits for the rest.
class ConsoleBuf : public std::streambuf {
 public:
  explicit ConsoleBuf(HANDLE h) : h_(h) { setp(buf_, buf_ + sizeof buf_); }
  ~ConsoleBuf() override { flush(true); }

 protected:
  int_type overflow(int_type c) override {
    if (!flush(false)) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flush(false) ? 0 : -1; }

 private:
  // The length of the buffer's longest prefix that ends on a whole UTF-8 sequence.
  static size_t wholePrefix(const char* p, size_t n) {
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
      const auto b = static_cast<unsigned char>(p[n - back]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      return need > back ? n - back : n;
    }
    return n;
  }

  bool flush(bool all) {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    const size_t cut = all ? n : wholePrefix(pbase(), n);
    bool ok = true;
    if (cut > 0) {
      const std::wstring wide = sys::widen(std::string_view(pbase(), cut));
      for (size_t done = 0; done < wide.size();) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        if (!::WriteConsoleW(h_, wide.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
          ok = false;
          break;
        }
        done += wrote;
      }
    }
    std::copy(pbase() + cut, pptr(), buf_);
    setp(buf_, buf_ + sizeof buf_);
    pbump(static_cast<int>(n - cut));
    return ok;
  }

  HANDLE h_;
  char buf_[4096];
};

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

std::vector<std::string> commandWords(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = nullptr;
  wchar_t** wenv = nullptr;
  WideStartupInfo info{0};
  if (__wgetmainargs(&n, &wargv, &wenv, 0, &info) != 0 || wargv == nullptr) {
    return argc <= 1 ? std::vector<std::string>{} : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> words;
  for (int i = 1; i < n; ++i) words.push_back(sys::narrow(wargv[i]));
  return words;
}

std::string environmentValue(std::string_view name) {
  const std::wstring wname = sys::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // unset, or set to ""
    if (n < value.size()) {
      value.resize(n);
      return sys::narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

struct StandardStreams::Impl {
  std::unique_ptr<ConsoleBuf> out, err;
  std::streambuf* savedOut = nullptr;
  std::streambuf* savedErr = nullptr;
};

StandardStreams::StandardStreams() : impl_(std::make_unique<Impl>()) {
  for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
  if (const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE); isConsole(h)) {
    impl_->out = std::make_unique<ConsoleBuf>(h);
    impl_->savedOut = std::cout.rdbuf(impl_->out.get());
  }
  if (const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE); isConsole(h)) {
    impl_->err = std::make_unique<ConsoleBuf>(h);
    impl_->savedErr = std::cerr.rdbuf(impl_->err.get());
  }
}

StandardStreams::~StandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  if (impl_->out) std::cout.rdbuf(impl_->savedOut);
  if (impl_->err) std::cerr.rdbuf(impl_->savedErr);
}

}  // namespace tessolvane
