#include "core/plan/planned_bytes.h"

#include <ostream>

#include "core/files/digest.h"

namespace vorn {

PlannedBytes::PlannedBytes(std::string bytes)
    : size_(bytes.size()),
      sha256_(sha256Bytes(bytes)),
      memory_(std::make_shared<const std::string>(std::move(bytes))) {}

Result<PlannedBytes> PlannedBytes::keptOutOfMemory(std::string_view folder, std::string_view bytes,
                                                   std::string sha256) {
  auto file = platform::createUnnamedFile(folder);
  if (!file) return std::unexpected(file.error());
  if (auto ok = platform::appendToUnnamedFile(*file, bytes); !ok) return std::unexpected(ok.error());
  PlannedBytes kept(bytes.size(), std::move(sha256));
  kept.file_ = std::make_shared<const platform::UnnamedFile>(std::move(*file));
  return kept;
}

Status PlannedBytesBuilder::add(std::string_view piece) {
  if (!failed_) return failed_;
  if (!file_) {
    auto made = platform::createUnnamedFile(folder_);
    if (!made) return failed_ = std::unexpected(made.error());
    file_ = std::move(*made);
  }
  if (auto ok = platform::appendToUnnamedFile(*file_, piece); !ok) return failed_ = ok;
  hash_.update(piece);
  return {};
}

Result<PlannedBytes> PlannedBytesBuilder::finish() {
  if (!failed_) return std::unexpected(failed_.error());
  // Empty bytes still get their file: every planned content is read the same way.
  if (auto ok = add({}); !ok) return std::unexpected(ok.error());
  PlannedBytes made(std::size_t(file_->size()), hexDigest(hash_.finish()));
  made.file_ = std::make_shared<const platform::UnnamedFile>(std::move(*file_));
  file_.reset();
  return made;
}

Result<std::string> PlannedBytes::read() const {
  if (memory_) return *memory_;
  return platform::readUnnamedFile(*file_);
}

Status PlannedBytes::writeFlushed(std::string_view path) const {
  if (memory_) return platform::writeFileFlushed(path, *memory_);
  return platform::copyUnnamedFileFlushed(*file_, path);
}

bool PlannedBytes::sameAs(std::string_view bytes) const {
  return bytes.size() == size_ && sha256Bytes(bytes) == sha256_;
}

std::ostream& operator<<(std::ostream& os, const PlannedBytes& b) {
  return os << b.size() << " bytes, SHA-256 " << b.sha256() << (b.inMemory() ? " (in memory)" : "");
}

}  // namespace vorn
