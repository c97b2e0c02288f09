/*
 * Builds the capture list's CSV text from the list's paths, its grid's name and type cells, the
 * files' sizes on disk and the rows' sources. It writes that text to a temporary sibling of the
 * target, which is then renamed over the target.
 */
#include "capture/CaptureCsv.h"

#include <fstream>

#include "fsutil/PathText.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

namespace ravo {
namespace {

std::string Field(std::string_view native) {
  std::string text = platform::ToUtf8(native);
  // Tab and CR join the formula starters; the apostrophe goes in before quoting, so it ends up
  // inside the quotes.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  // Example: a"b,c becomes "a""b,c", with each inner quote doubled and the whole field wrapped in
  // quotes.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string SizeField(const std::string& path) {
  platform::FileInfo info = platform::QueryFile(path);
  if (info.queryFailed) return {};
  if (!info.exists || info.isDirectory) return "0";
  return std::to_string(info.size);
}

}  // namespace

std::string CaptureListCsv(const CaptureList& list) {
  std::string csv = "\xEF\xBB\xBF" + platform::ToUtf8("路径,文件名,类型,大小（字节）,来源") + "\r\n";
  const StringGrid& grid = list.Grid();
  // Rows run from 1 as in the grid, and row r takes its path from CapturedPaths[r-1]; the size
  // field skips Field, being digits or empty.
  for (int row = 1; row <= list.CapturedCount(); ++row) {
    const std::string& path = list.CapturedPaths()[static_cast<std::size_t>(row - 1)];
    csv += Field(path) + ',' + Field(grid.Cell(CaptureList::kNameCol, row)) + ',' +
           Field(grid.Cell(CaptureList::kTypeCol, row)) + ',' + SizeField(path) + ',' +
           Field(list.SourceOfRow(row).address) + "\r\n";
  }
  return csv;
}

std::string ExportCaptureList(const CaptureList& list, const std::string& target) {
  const std::string csv = CaptureListCsv(list);
  const std::string temp = target + ".ravo-export";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) out.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    // Closing before the check makes a failed flush count as a failed write.
    out.close();
    if (!out) {
      platform::RemoveFile(temp);
      return "无法写入文件 " + target;
    }
  }
  std::string error = platform::RenameReplacing(temp, target);
  if (!error.empty()) platform::RemoveFile(temp);
  return error;
}

}  // namespace ravo
