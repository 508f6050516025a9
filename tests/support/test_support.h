// Helpers shared by the test programs: real temporary folders (also under
// Wine), files with parents, and the repository's own sample payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a contract-style relative path ("a/b.json").
  std::string at(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes data to path, creating parent folders; aborts the test on failure.
void writeFile(std::string_view path, std::string_view data);
std::string readFile(std::string_view path);
// Removes a file or a folder tree (no error when missing).
void removeTree(std::string_view path);
// A path inside the repository checkout (for the sample payload in data/).
std::string repoPath(std::string_view rel);
// Copies a folder tree.
void copyTree(std::string_view from, std::string_view to);

// Sets an environment variable of this process, or removes it (nullopt).
void setEnv(std::string_view name, std::optional<std::string_view> value);
// The step between fault points of the sweeps: VORN_SWEEP_STRIDE when set,
// else fallback.
int sweepStride(int fallback);
// Marks a file read-only (the Windows attribute; mode 0444 elsewhere).
void makeReadOnly(std::string_view path);
// Kills a process a test started (its pid; on Windows its HANDLE, which is
// closed) and waits for its end. 0: none.
void killAndWait(long long process);
#ifdef _WIN32
// Lets nobody make or remove names in folder: a protected access list that
// lets everyone read and nothing more (Wine turns it into the folder's
// permissions, which bind a Wine without root's override). allowWritingIn
// gives everyone every right again.
void denyWritingIn(std::string_view folder);
void allowWritingIn(std::string_view folder);
#endif

}  // namespace testsupport
