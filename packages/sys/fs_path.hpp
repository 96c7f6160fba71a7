// std::filesystem paths from and to the program's UTF-8 text. A path made from a std::string takes
// it in the system's narrow encoding, which on Windows is not UTF-8 (a folder named "Zoë" would
// be another folder); these go through char8_t on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string fsText(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace sys
