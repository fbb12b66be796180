#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tk::testing {

/// A file to put into a test archive: its name as stored and its bytes.
using ArchiveFile = std::pair<std::string, std::string>;

/// A ZIP archive of `files`, stored (not compressed), as a minimal PKZIP
/// writes it: a local header and the bytes of each file, the central
/// directory, the end record with `comment`.
std::string BuildZip(const std::vector<ArchiveFile>& files, const std::string& comment = "");

/// An ARJ archive of `files`, stored (method 0): the main header, a header
/// and the bytes of each file, the end header; every basic header with its
/// CRC-32, and `extended_headers` one-byte extended headers after each.
std::string BuildArj(const std::vector<ArchiveFile>& files, int extended_headers = 0);

/// The fake archiver of the backup tests: puts `bytes` under the name
/// `name` (upper-cased, without directories, as PKZIP stores it) into
/// `files`, what the archive holds between calls, replacing a file of the
/// same name, and returns the archive of all of them (BuildZip or BuildArj).
std::string AddToArchive(std::vector<ArchiveFile>& files, const std::string& name,
                         const std::string& bytes, bool zip);

}  // namespace tk::testing
