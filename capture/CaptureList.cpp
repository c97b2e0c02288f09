/*
 * Keeps the grid and the parallel vectors paths_ and sources_ in step: grid row r, counting from
 * 1, shows paths_[r-1] and sources_[r-1], and row 0 is the header. Adding, replacing and removing
 * rows update the vectors and the grid cells together. Reset and MoveFolder change only the
 * vectors and leave the shown cells as they are. Size cells are written as text at capture and
 * rewritten by RefreshSizes, and CellColour reads them back to pick a colour.
 */
#include "capture/CaptureList.h"

#include "capture/SizeText.h"
#include "fsutil/PathText.h"
#include "fsutil/velFile.h"
#include "platform/Files.h"

namespace ravo {

CaptureList::CaptureList(StringGrid& grid) : grid_(grid) {
  grid_.SetRowCount(10);
  grid_.SetCell(kNameCol, 0, "文件名");
  grid_.SetCell(kTypeCol, 0, "类型");
  grid_.SetCell(kSizeCol, 0, "大小");
}

void CaptureList::WriteRow(int row, const std::string& path, const std::string& fileType) {
  grid_.SetCell(kNameCol, row, NameOf(path));
  grid_.SetCell(kTypeCol, row, fileType);
  grid_.SetCell(kSizeCol, row, SizeToText(FileSizeOf(path)));
}

void CaptureList::AddCapturedRow(const std::string& path, const std::string& fileType,
                                 const CapturedSource& source) {
  paths_.push_back(path);
  sources_.push_back(source);
  // After the push, the new file's row equals the count, and the row count becomes count+1, so the
  // grid ends at the newest captured row.
  int row = CapturedCount();
  grid_.SetRowCount(row + 1);
  WriteRow(row, path, fileType);
}

void CaptureList::Reset() {
  paths_.clear();
  sources_.clear();
}

CapturedSource CaptureList::SourceOfRow(int row) const {
  if (row < 1 || row > CapturedCount()) return {};
  return sources_[static_cast<std::size_t>(row - 1)];
}

void CaptureList::SetSourceOfPath(const std::string& path, const std::string& address) {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    // Every matching row without an address gets this one, marked as not a cache entry; a row that
    // already has an address keeps it.
    if (paths_[i] == path && sources_[i].address.empty()) sources_[i] = {address, false};
  }
}

std::optional<std::string> CaptureList::PathOfRow(int row) const {
  if (row < 1 || row > CapturedCount()) return std::nullopt;
  return paths_[static_cast<std::size_t>(row - 1)];
}

int CaptureList::RowOfPath(const std::string& path) const {
  // Searching from the end returns the latest capture of a path listed more than once.
  for (int i = CapturedCount(); i >= 1; --i) {
    if (paths_[static_cast<std::size_t>(i - 1)] == path) return i;
  }
  return 0;
}

void CaptureList::ReplaceRow(int row, const std::string& path, const std::string& fileType) {
  if (row < 1 || row > CapturedCount()) return;
  // sources_ is left as it was, so the row keeps its origin.
  paths_[static_cast<std::size_t>(row - 1)] = path;
  WriteRow(row, path, fileType);
}

void CaptureList::MoveFolder(const std::string& oldFolder, const std::string& newFolder) {
  // Both prefixes end in a separator, so moving /a/b moves /a/b/x but not /a/bc/x.
  const std::string oldPrefix = WithTrailingSeparator(oldFolder);
  const std::string newPrefix = WithTrailingSeparator(newFolder);
  for (std::string& path : paths_) {
    if (path.compare(0, oldPrefix.size(), oldPrefix) == 0) {
      path = newPrefix + path.substr(oldPrefix.size());
    }
  }
}

void CaptureList::RemoveRow(int row) {
  if (row < 1 || row > CapturedCount()) return;
  paths_.erase(paths_.begin() + (row - 1));
  sources_.erase(sources_.begin() + (row - 1));
  // Cells shift up over the grid's own row count, which can differ from CapturedCount, and then
  // the last grid row is dropped.
  for (int r = row; r < grid_.RowCount() - 1; ++r) {
    for (int c = 0; c < grid_.ColCount(); ++c) grid_.SetCell(c, r, grid_.Cell(c, r + 1));
  }
  grid_.SetRowCount(grid_.RowCount() - 1);
}

void CaptureList::RefreshSizes() {
  // min keeps the loop inside both the grid and paths_ when their lengths differ.
  int last = std::min(grid_.RowCount() - 1, CapturedCount());
  for (int row = 1; row <= last; ++row) {
    const std::string& path = paths_[static_cast<std::size_t>(row - 1)];
    platform::FileInfo info = platform::QueryFile(path);
    std::string text = info.queryFailed ? std::string(kUnknownSize)
                       : info.exists && !info.isDirectory
                           ? SizeToText(static_cast<std::int64_t>(info.size))
                           : std::string("0");
    grid_.SetCell(kSizeCol, row, text);
  }
}

std::string CaptureList::SuggestedSaveName(int row) const {
  std::string name = grid_.Cell(kNameCol, row);
  const std::string& type = grid_.Cell(kTypeCol, row);
  if (!ContainsBytes(name, type)) name += type;
  return name;
}

std::string CaptureList::BatchSaveName(int row) const {
  return ravo::BatchSaveName(SourceOfRow(row), grid_.Cell(kTypeCol, row), SuggestedSaveName(row));
}

std::optional<Rgb> CaptureList::CellColour(int col, int row) const {
  if (col == kSizeCol) {
    std::string size = LowerAscii(grid_.Cell(kSizeCol, row));
    std::optional<Rgb> colour;
    // Later matches override earlier ones, so a text holding both "kb" and "mb" gets the megabyte
    // colour; lowercasing lets "KB" match.
    if (ContainsBytes(size, "kb")) colour = kKiloColour;
    if (ContainsBytes(size, "mb")) colour = kMegaColour;
    if (ContainsBytes(size, "gb")) colour = kGigaColour;
    return colour;
  }
  if (col == kTypeCol) {
    std::string type = LowerAscii(grid_.Cell(kTypeCol, row));
    std::string name = LowerAscii(grid_.Cell(kNameCol, row));
    // The type cell turns amber when the lowercased name does not contain the lowercased type.
    if (!ContainsBytes(name, type)) return kHiddenTypeColour;
  }
  return std::nullopt;
}

}  // namespace ravo
