/*
 * Reads and writes the Zone.Identifier stream beside a file. OriginAddress pulls the HostUrl value
 * out of its text. SetOriginAddress replaces the whole stream with a [ZoneTransfer] section
 * holding ZoneId=3 and the given address. Both answer any failure with nothing: an empty string or
 * false.
 */
#include <windows.h>

#include <string_view>

#include "platform/Origin.h"

namespace ravo::platform {
namespace {

// The stream browsers write beside a downloaded file: an INI text whose
// [ZoneTransfer] section says where the file came from.
std::string ZoneStream(const std::string& path) { return path + ":Zone.Identifier"; }

constexpr std::string_view kHostUrl = "HostUrl=";

}  // namespace

std::string OriginAddress(const std::string& path) {
  HANDLE file = CreateFileA(ZoneStream(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  // A single read of at most kMaxOriginBytes plus 256 bytes, room for the address and the lines
  // around it; anything past that is not seen.
  std::string text(kMaxOriginBytes + 256, '\0');
  DWORD read = 0;
  BOOL ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  if (!ok) return {};
  text.resize(read);
  // HostUrl= at the start of a line (ReferrerUrl= may come before it).
  std::size_t at = text.find(kHostUrl);
  while (at != std::string::npos && at > 0 && text[at - 1] != '\n') at = text.find(kHostUrl, at + 1);
  if (at == std::string::npos) return {};
  at += kHostUrl.size();
  std::size_t end = text.find_first_of("\r\n", at);
  std::string address = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // An address longer than SetOriginAddress accepts is refused whole rather than cut.
  return address.size() <= kMaxOriginBytes ? address : std::string();
}

bool SetOriginAddress(const std::string& path, const std::string& address) {
  // A line break in the address would end its line and let it add lines of its own to the INI
  // text.
  if (address.empty() || address.size() > kMaxOriginBytes ||
      address.find_first_of("\r\n") != std::string::npos) {
    return false;
  }
  std::string text = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + address + "\r\n";
  // CREATE_ALWAYS replaces any stream already there, so everything it held before, not only
  // HostUrl, is dropped.
  HANDLE file = CreateFileA(ZoneStream(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as failure.
  return ok && written == text.size();
}

}  // namespace ravo::platform
