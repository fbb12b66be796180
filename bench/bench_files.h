// Host-side file helpers of the benchmark tree generators: they write the
// fixture's files straight into a host directory that stands for drive C:.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tk::bench {

/// "C:\RA\MSGBASE\USERS.BBS" -> ROOT/RA/MSGBASE/USERS.BBS, spelled as given.
inline std::filesystem::path HostPathOf(const std::filesystem::path& root,
                                        std::string_view dos_name) {
  std::string rest(dos_name.substr(2));
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return root / rest;
}

/// Writes `bytes` as the whole file, creating its directories; false when
/// the host refused.
inline bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace tk::bench
