// The parts of UnnamedFile that both backends share.
#include <memory>
#include <utility>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

UnnamedFile::~UnnamedFile() {
  if (handle_) UnnamedFileAccess::close(handle_);
}

// The source gives up its handle and keeps null, which its destructor skips, so one handle is
// closed exactly once.
UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), size_(other.size_), where_(std::move(other.where_)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
  // Without this check, moving an object onto itself would close the handle it is about to keep.
  if (this != &other) {
    if (handle_) UnnamedFileAccess::close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    size_ = other.size_;
    where_ = std::move(other.where_);
  }
  return *this;
}

bool isUnnamedFileName(std::string_view path) {
  // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
  // taken as the name.
  std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  // Only one leading dot is dropped, so the stem matches with or without it.
  if (name.starts_with('.')) name.remove_prefix(1);
  return name.starts_with(detail::kUnnamedFileStem);
}

Result<std::string> readUnnamedFile(const UnnamedFile& file) {
  if (auto e = detail::injectedFaultUnrecorded(FsOp::Read, file.where())) return std::unexpected(*e);
  std::string data;
  Result<size_t> got = size_t(0);
  // The callback can only return a length, so the read's result travels out through got; a failed
  // read leaves data empty.
  data.resize_and_overwrite(size_t(file.size()), [&](char* p, size_t n) {
    got = UnnamedFileAccess::readAt(file, 0, p, n);
    return got ? *got : 0;
  });
  if (!got) return std::unexpected(got.error());
  // Only this process writes it, and only before it is read.
  if (*got != size_t(file.size())) return vorn::fail("read " + file.where() + ": the file is shorter than written");
  return data;
}

Status copyUnnamedFileFlushed(const UnnamedFile& from, std::string_view to) {
  if (auto e = detail::injectedFaultUnrecorded(FsOp::Read, from.where())) return std::unexpected(*e);
  // Payload files run to tens of MB; one buffer carries them piece by piece.
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  uint64_t offset = 0;
  return detail::writeFlushedFromPieces(to, [&]() -> Result<std::string_view> {
    auto got = UnnamedFileAccess::readAt(from, offset, buf.get(), kChunk);
    if (!got) return std::unexpected(got.error());
    offset += *got;
    // The view points into buf, which the next call overwrites, so a piece must be used up before
    // another is asked for.
    return std::string_view(buf.get(), *got);
  });
}

}  // namespace platform
