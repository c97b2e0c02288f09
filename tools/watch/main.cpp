// ravo-watch: watches directories with their subtrees as the capture engine
// does, and prints the changes, or with --capture the files monitoring
// captures, one line each, until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "capture/BrowsingFolders.h"
#include "capture/CaptureList.h"
#include "capture/DriveMonitoring.h"
#include "capture/StringGrid.h"
#include "platform/Drives.h"
#include "watch/QueueDispatcher.h"

namespace {

constexpr const char* kHelp =
    "用法：ravo-watch [--capture] [目录...]\n"
    "\n"
    "监视每个目录及其全部子目录中文件和目录名称的变化，直到收到 SIGINT 或 SIGTERM；\n"
    "不给目录时像“开始监视”一样监视 C: 到 G: 的根目录。浏览器缓存、下载等\n"
    "用户文件夹最先监视；达到系统的监视数量上限时在标准错误上说明。\n"
    "不带 --capture 时每个变化输出一行：操作（added、removed、modified、renamed）、\n"
    "制表符、路径、制表符、改名后的新路径（其余操作为空）。\n"
    "带 --capture 时按监视规则（五类资源全部勾选）判断，每捕获一个文件输出一行：\n"
    "真实扩展名、制表符、路径。状态信息写到标准错误。\n"
    "  -h, --help   显示本说明\n"
    "  --           其后的参数都是目录，即使以 - 开头\n";

// Files reported before their head was written are looked at again this
// often; less often while very many wait, since each look costs a stat.
constexpr std::chrono::milliseconds kTickPeriod{20};
constexpr std::chrono::milliseconds kBusyTickPeriod{100};
// At this many waiting files or more, the loop rechecks every kBusyTickPeriod instead of every
// kTickPeriod.
constexpr std::size_t kBusyWaitingCount = 1000;

// Set from the signal handler and polled once per turn of the main loop.
std::atomic<bool> gStop{false};

// The handler only stores the flag; stopping happens in main after the loop notices it.
extern "C" void OnSignal(int) { gStop = true; }

// third forces the third column even when c is empty, so reported changes always have three
// fields; each line is flushed so output shows up at once when piped.
void PrintLine(std::string_view a, std::string_view b, std::string_view c = {}, bool third = false) {
  std::string line(a);
  line += '\t';
  line += b;
  if (third) {
    line += '\t';
    line += c;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void PrintStatus(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Empty for a value outside the four operations.
const char* OperationName(ravo::TFileOperation operation) {
  switch (operation) {
    case ravo::foAdded:
      return "added";
    case ravo::foRemoved:
      return "removed";
    case ravo::foModified:
      return "modified";
    case ravo::foRenamed:
      return "renamed";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  bool capture = false;
  bool optionsEnd = false;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // After "--" every argument is a directory; an empty argument also counts as a directory,
    // since it does not start with '-'.
    if (optionsEnd) {
      dirs.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--capture") {
      capture = true;
    } else if (arg.starts_with('-')) {
      std::fprintf(stderr, "ravo-watch：无法识别的参数“%s”\n%s", argv[i], kHelp);
      return 2;
    } else {
      dirs.emplace_back(arg);
    }
  }
  // Handlers go in before monitoring starts, so a signal arriving during Start is still seen by
  // the loop.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  ravo::QueueDispatcher dispatcher;
  ravo::StringGrid grid(3, 1);
  ravo::CaptureList list(grid);
  ravo::DriveMonitoring::Callbacks callbacks;
  callbacks.status = PrintStatus;
  // Empty warning texts are dropped instead of printing blank lines.
  callbacks.warnings = [](const std::string& text) {
    if (!text.empty()) PrintStatus(text);
  };
  // Only one of captured and reported is set, picked by --capture.
  if (capture) {
    callbacks.captured = [](const std::string& path, const std::string& type) { PrintLine(type, path); };
  } else {
    callbacks.reported = [](ravo::TFileOperation op, const std::string& name1, const std::string& name2) {
      PrintLine(OperationName(op), name1, name2, true);
    };
  }
  // Every category ticked.
  ravo::DriveMonitoring monitoring(dispatcher, list, [] { return ravo::CategorySelection{}; },
                                   std::move(callbacks));
  monitoring.Start({.first = ravo::BrowsingFolders(ravo::CurrentUserEnvironment(), std::string()),
                    .dirs = dirs,
                    .capture = capture});

  auto lastTick = std::chrono::steady_clock::now();
  while (!gStop) {
    // The period is chosen afresh each turn from the current number of waiting files.
    auto period = monitoring.WaitingCount() < kBusyWaitingCount ? kTickPeriod : kBusyTickPeriod;
    dispatcher.WaitAndRun(period);
    auto now = std::chrono::steady_clock::now();
    // Recheck runs at most once per period measured from the last recheck, however often
    // WaitAndRun returns.
    if (now - lastTick >= period) {
      lastTick = now;
      monitoring.Recheck();
    }
  }
  // Reached only after SIGINT or SIGTERM has set gStop.
  monitoring.Stop();
  return 0;
}
