/*
 * Keeps finished bytes with their size and SHA-256, in memory or in an unnamed file, and readers
 * need not know which. The builder stores and hashes pieces through add, and finish moves them
 * into one PlannedBytes. Once a piece has gone to memory, later ones follow it there.
 */
#include "core/plan/planned_bytes.h"

#include <ostream>

#include "core/files/digest.h"

namespace vorn {

// Members are initialised in the order the class declares them, so size and digest are taken
// before the move empties bytes.
PlannedBytes::PlannedBytes(std::string bytes)
    : size_(bytes.size()),
      sha256_(sha256Bytes(bytes)),
      memory_(std::make_shared<const std::string>(std::move(bytes))) {}

PlannedBytes PlannedBytes::keptOutOfMemory(std::string_view folder, std::string_view bytes, std::string sha256) {
  PlannedBytes kept(bytes.size(), std::move(sha256));
  auto file = platform::createUnnamedFile(folder);
  if (file && platform::appendToUnnamedFile(*file, bytes)) {
    kept.file_ = std::make_shared<const platform::UnnamedFile>(std::move(*file));
  } else {
    kept.memory_ = std::make_shared<const std::string>(bytes);
  }
  return kept;
}

Status PlannedBytesBuilder::takeBackIntoMemory() {
  if (!file_) {
    // No file means no piece was stored before, so memory starts empty.
    memory_.emplace();
    return {};
  }
  auto so_far = platform::readUnnamedFile(*file_);
  if (!so_far) return std::unexpected(so_far.error());
  memory_ = std::move(*so_far);
  file_.reset();
  return {};
}

Status PlannedBytesBuilder::add(std::string_view piece) {
  if (!failed_) return failed_;
  if (!memory_) {
    if (!file_) {
      if (auto made = platform::createUnnamedFile(folder_)) file_ = std::move(*made);
    }
    // A piece that could not be added whole leaves the file's size as it
    // was, so what comes back is the pieces before it.
    if (file_ && platform::appendToUnnamedFile(*file_, piece)) {
      hash_.update(piece);
      return {};
    }
    if (auto back = takeBackIntoMemory(); !back) return failed_ = back;
  }
  // A piece the file refused was not hashed above, so it is counted once: with "ab" in the file
  // and "cd" refused, "ab" comes back, "cd" joins it, and the hash covers "abcd".
  memory_->append(piece);
  hash_.update(piece);
  return {};
}

Result<PlannedBytes> PlannedBytesBuilder::finish() {
  if (!failed_) return std::unexpected(failed_.error());
  // Empty bytes still get their file: every planned content is read the same way.
  if (auto ok = add({}); !ok) return std::unexpected(ok.error());
  if (memory_) {
    PlannedBytes made(memory_->size(), hexDigest(hash_.finish()));
    made.memory_ = std::make_shared<const std::string>(std::move(*memory_));
    memory_.reset();
    return made;
  }
  // The size must be read before file_ is moved away.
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
  // Comparing sizes first spares hashing bytes of another length; the stored content is never
  // read.
  return bytes.size() == size_ && sha256Bytes(bytes) == sha256_;
}

std::ostream& operator<<(std::ostream& os, const PlannedBytes& b) {
  return os << b.size() << " bytes, SHA-256 " << b.sha256() << (b.inMemory() ? " (in memory)" : "");
}

}  // namespace vorn
