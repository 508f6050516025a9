// Names as they are on disk, found without regard to letter case, where the
// file system tells letter cases apart (Linux). The game reads its files the
// Windows way, so a mod made on Windows may hold "Bridge1.json" or "Data"
// where the contract says "bridge1.json" or "data"; writing the contract's
// spelling beside it would make a second file the game sees as the same one.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorn {

class LetterCaseResolver {
 public:
  // rel ("a/b.json") under root with each existing element in its spelling
  // on disk; elements that do not exist yet keep the given spelling. Two
  // names that differ only in letter case are refused, naming both. Where the
  // file system ignores letter case, rel is returned unchanged.
  [[nodiscard]] Result<std::string> resolve(std::string_view root, std::string_view rel);
  // The one entry of folder named name in any letter case; name itself when
  // there is none.
  [[nodiscard]] Result<std::string> nameIn(std::string_view folder, std::string_view name);

 private:
  // Folder listings, read once per folder: a plan asks for the same few
  // folders again and again.
  std::map<std::string, std::vector<std::string>, std::less<>> listings_;
};

}  // namespace vorn
