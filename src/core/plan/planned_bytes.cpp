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
  auto file = platform::makeUnnamedFile(folder, bytes);
  if (!file) return std::unexpected(file.error());
  PlannedBytes kept(bytes.size(), std::move(sha256));
  kept.file_ = std::make_shared<const platform::UnnamedFile>(std::move(*file));
  return kept;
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
