#include "fsutil/SiteStorage.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "fsutil/PathText.h"

namespace ravo {
namespace {

constexpr const char* kNote = "ravo-clear-site-storage";

// The folders in which the engine keeps what sites stored.
constexpr const char* kStorage[] = {"Local Storage", "Session Storage", "IndexedDB", "Service Worker",
                                    "databases", "File System", "blob_storage", "WebStorage"};

}  // namespace

std::string RequestSiteStorageClear(const std::string& profileFolder) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(profileFolder), error);
  std::ofstream note(std::filesystem::path(JoinPath(profileFolder, kNote)));
  note << "site storage to clear at the next start\n";
  note.close();
  if (!note) return "无法写入 " + JoinPath(profileFolder, kNote);
  return {};
}

bool ClearSiteStorageIfRequested(const std::string& profileFolder) {
  const auto note = std::filesystem::path(JoinPath(profileFolder, kNote));
  std::error_code error;
  if (!std::filesystem::exists(note, error)) return false;
  // The note stays until all of it went: a folder another program holds
  // open goes at a later start.
  bool all = true;
  for (const char* folder : kStorage) {
    std::filesystem::remove_all(std::filesystem::path(JoinPath(profileFolder, folder)), error);
    all &= !error;
  }
  if (all) std::filesystem::remove(note, error);
  return all;
}

}  // namespace ravo
