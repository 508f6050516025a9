// The new content of one planned write.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace vorn {

// The bytes a planned write puts into its file, with their size and SHA-256
// taken once, when the bytes were made: every check of the install compares
// with the digest of the very bytes the plan decided on.
//
// The plan keeps what it makes out of memory, in an unnamed file of its own
// in the system's temporary folder (keptOutOfMemory): a player may look at a
// plan for as long as they like, and a mod whose presets a tool generates
// has hundreds of MB of them to write. The file goes with the last copy of
// the plan, also when the program is killed. Bytes given as they are (a
// plan made by hand) stay in memory, and so do bytes the temporary folder
// cannot take (full, or not writable): it only spares memory, so the plan
// goes on without it.
//
// Never changed once made; the copies of a plan share it, on any thread.
class PlannedBytes {
 public:
  PlannedBytes() : PlannedBytes(std::string()) {}
  PlannedBytes(std::string bytes);  // NOLINT(google-explicit-constructor): held in memory
  PlannedBytes(const char* bytes) : PlannedBytes(std::string(bytes)) {}  // NOLINT
  // bytes, whose SHA-256 is sha256, in an unnamed file in folder, or in
  // memory when folder cannot take them.
  static PlannedBytes keptOutOfMemory(std::string_view folder, std::string_view bytes, std::string sha256);

  std::size_t size() const { return size_; }
  const std::string& sha256() const { return sha256_; }
  bool inMemory() const { return memory_ != nullptr; }
  // The bytes, whole.
  [[nodiscard]] Result<std::string> read() const;
  // Creates or truncates path with the bytes, flushed to the disk before it
  // is closed (platform::writeFileFlushed, or copyUnnamedFileFlushed piece by
  // piece). A failure can leave a partial file behind.
  [[nodiscard]] Status writeFlushed(std::string_view path) const;

  // The same content: the same size and SHA-256.
  friend bool operator==(const PlannedBytes& a, const PlannedBytes& b) {
    return a.size_ == b.size_ && a.sha256_ == b.sha256_;
  }
  friend bool operator==(const PlannedBytes& a, std::string_view bytes) { return a.sameAs(bytes); }
  friend bool operator==(const PlannedBytes& a, const std::string& bytes) { return a.sameAs(bytes); }
  friend bool operator==(const PlannedBytes& a, const char* bytes) { return a.sameAs(bytes); }
  // Its size and digest: a failed comparison must not print MBs of JSON.
  friend std::ostream& operator<<(std::ostream& os, const PlannedBytes& b);

 private:
  PlannedBytes(std::size_t size, std::string sha256) : size_(size), sha256_(std::move(sha256)) {}
  bool sameAs(std::string_view bytes) const;

  friend class PlannedBytesBuilder;
  std::size_t size_ = 0;
  std::string sha256_;
  // Exactly one of the two.
  std::shared_ptr<const std::string> memory_;
  std::shared_ptr<const platform::UnnamedFile> file_;
};

// Bytes that arrive in pieces (a preset as the writer makes it), set aside
// out of memory as they come and hashed on the way, so that the whole text
// of a large preset is never held at once. Where the temporary folder
// cannot take them (the file cannot be made, or a piece cannot be added),
// the bytes so far come back into memory and the rest joins them there.
class PlannedBytesBuilder {
 public:
  explicit PlannedBytesBuilder(std::string folder) : folder_(std::move(folder)) {}
  // The first piece makes the file. After a failure every piece is refused.
  [[nodiscard]] Status add(std::string_view piece);
  // The bytes added, once: what add refused since is the error.
  [[nodiscard]] Result<PlannedBytes> finish();

 private:
  // The bytes set aside so far, back in memory; the error of reading them.
  Status takeBackIntoMemory();

  std::string folder_;
  std::optional<platform::UnnamedFile> file_;
  std::optional<std::string> memory_;  // once the folder refused them
  platform::Sha256 hash_;
  Status failed_;
};

}  // namespace vorn
