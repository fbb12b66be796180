#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/file_system.h"

namespace tk::platform {

// The DOS run-time's I/O check: an operation that fails here is not handled
// by its caller, so the program stops with the run-time error report.

/// Opens an existing file or stops with the DOS error number.
std::unique_ptr<File> OpenOrStop(FileSystem& fs, std::string_view dos_name, OpenAccess access);
/// Creates (truncates) a file or stops with the DOS error number.
std::unique_ptr<File> CreateOrStop(FileSystem& fs, std::string_view dos_name);
/// Reads exactly `into.size()` bytes or stops with error 100.
void ReadOrStop(File& file, std::span<uint8_t> into);
/// Writes all of `bytes` or stops with error 101.
void WriteOrStop(File& file, std::span<const uint8_t> bytes);
void WriteOrStop(File& file, std::string_view bytes);
void SeekOrStop(File& file, uint64_t offset);
uint64_t SizeOrStop(File& file);
/// Cuts the file at its current position or stops with the DOS error number.
void TruncateOrStop(File& file);
/// Closes the file or stops with the DOS error number.
void CloseOrStop(File& file);

}  // namespace tk::platform
