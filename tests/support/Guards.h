// Guards for the process-wide state that tests change: an environment
// variable, the working folder and the drive table. Each puts back what it
// found when it goes, also when a failed assertion ends the test early, so
// that the next test starts from the same state.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Drives.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "tests/support/TestSupport.h"
#endif

namespace ravo::test {

// Sets an environment variable (nullopt: removes it) while it lives.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Put(value);
  }
  ~ScopedEnv() { Put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Put(const std::optional<std::string>& value) const {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Makes the folder the working folder while it lives.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

// Puts the drive table in force while it lives; the system's own table
// comes back after it.
class ScopedDriveTable {
 public:
  explicit ScopedDriveTable(std::vector<platform::Drive> drives) {
    platform::SetDriveTable(std::move(drives));
  }
  ~ScopedDriveTable() { platform::ResetDriveTable(); }
  ScopedDriveTable(const ScopedDriveTable&) = delete;
  ScopedDriveTable& operator=(const ScopedDriveTable&) = delete;
};

#ifndef _WIN32
// Stands in for the desktop's opener (RAVO_OPENER) while it lives: a script
// in `folder` that appends what it is given to open, and the folder it runs
// in, a line each, so that every open is seen, a repeated one too.
class RecordingOpener {
 public:
  explicit RecordingOpener(const std::string& folder)
      : script_(folder + "/opener.sh"),
        opened_(folder + "/opened"),
        ranIn_(folder + "/ran-in"),
        env_("RAVO_OPENER", script_) {
    WriteFile(script_, "#!/bin/sh\npwd >> '" + ranIn_ + "'\necho \"$1\" >> '" + opened_ + "'\n");
    ::chmod(script_.c_str(), 0755);
  }

  // What was opened so far, a line each.
  std::string Opened() const { return ReadFile(opened_); }
  // The folders the opener ran in, a line each.
  std::string RanIn() const { return ReadFile(ranIn_); }

  // Waits until the opener has been given exactly these lines.
  bool HasOpened(const std::string& lines) const {
    return WaitFor([&] { return Opened() == lines; });
  }

 private:
  std::string script_;
  std::string opened_;
  std::string ranIn_;
  ScopedEnv env_;
};
#endif

}  // namespace ravo::test
