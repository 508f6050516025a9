#include "core/plan/owned_users.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/files/rel_path.h"
#include "core/json/json.h"
#include "core/json/unicode.h"
#include "core/payload/ownership.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vorn {
namespace path = platform::path;

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isLetter(char c) { return lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'; }

// Only these files name other files for the game.
bool isScanned(std::string_view rel) {
  const std::string lower = toLowerUnicode(rel.substr(rel.rfind('/') + 1));
  return lower.ends_with(".json") || lower.ends_with(".particles");
}

// Finds the owned files that a file names. Most files of a large mod name
// none, so their bytes only pass a search for the owned files' names (a path
// always ends in the name, however its folders are spelled); only a file that
// holds one of them is parsed.
class UseFinder {
 public:
  explicit UseFinder(std::span<const OwnedFile> owned) {
    for (std::size_t i = 0; i < owned.size(); ++i) {
      byGamePath_.emplace(normGamePath("data/" + std::string(owned[i].gameRel)), i);
      std::string name = toLowerUnicode(owned[i].gameRel.substr(owned[i].gameRel.rfind('/') + 1));
      if (std::ranges::find(names_, name, &Name::text) == names_.end()) addName(std::move(name));
    }
  }

  std::vector<std::size_t> namedIn(std::string_view text) const {
    std::vector<std::size_t> found;
    if (!forEachName(text, [](std::size_t) { return true; })) return found;
    if (auto doc = parseJSONC(text)) {
      namedInDocument(*doc, found);
    } else {
      namedInQuotes(text, found);
    }
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }

 private:
  // A name is found through one byte of it without letter case (its first
  // '_' where it has one: rarer in presets than digits and dots), taken with
  // the byte after it so that most hits of that byte are dismissed by one
  // look-up.
  struct Name {
    std::string text;    // lower case
    std::size_t anchor;  // position of the caseless byte; never the last
  };
  struct Anchor {
    char byte;
    std::array<std::vector<std::size_t>, 256> byNext;  // indices into names_
  };

  void addName(std::string name) {
    if (name.size() < 2) return;  // no owned file has a one-letter name
    std::size_t at = name.find('_');
    if (at == std::string::npos || at + 1 == name.size()) {
      at = 0;
      for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (!isLetter(name[i])) {
          at = i;
          break;
        }
      }
    }
    names_.push_back(Name{name, at});
    const std::size_t index = names_.size() - 1;
    // A name made of letters alone is found through its first letter in
    // either case.
    std::vector<char> bytes{name[at]};
    if (isLetter(name[at])) bytes.push_back(static_cast<char>(name[at] - 'a' + 'A'));
    for (char byte : bytes) {
      auto it = std::ranges::find(anchors_, byte, &Anchor::byte);
      if (it == anchors_.end()) it = anchors_.insert(anchors_.end(), Anchor{byte, {}});
      const char next = name[at + 1];
      it->byNext[static_cast<unsigned char>(next)].push_back(index);
      if (isLetter(next)) {
        it->byNext[static_cast<unsigned char>(next - 'a' + 'A')].push_back(index);
      }
    }
  }

  // Calls fn(start of a name) for each place where text holds one of the
  // names in any letter case, until fn returns true; returns whether it did.
  template <class Fn>
  bool forEachName(std::string_view text, Fn&& fn) const {
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const Anchor& anchor : anchors_) {
      for (const char* p = begin; p + 1 < end;) {
        p = static_cast<const char*>(std::memchr(p, anchor.byte, std::size_t(end - p - 1)));
        if (!p) break;
        const std::size_t at = std::size_t(p - begin);
        for (std::size_t index : anchor.byNext[static_cast<unsigned char>(p[1])]) {
          const Name& name = names_[index];
          if (at < name.anchor || at - name.anchor + name.text.size() > text.size()) continue;
          const std::size_t start = at - name.anchor;
          bool same = true;
          for (std::size_t i = 0; same && i < name.text.size(); ++i) {
            same = lowerAscii(text[start + i]) == name.text[i];
          }
          if (same && fn(start)) return true;
        }
        ++p;
      }
    }
    return false;
  }

  void lookUp(std::string_view value, std::string& norm, std::vector<std::size_t>& found) const {
    normGamePath(value, norm);
    if (auto it = byGamePath_.find(norm); it != byGamePath_.end()) found.push_back(it->second);
  }

  // Every string value counts but those of the root's "dependencies": its
  // lists only mirror what the entities use, and a merge keeps the records of
  // the family's entities it replaces, so a record alone uses nothing.
  void namedInDocument(const Value& root, std::vector<std::size_t>& found) const {
    std::string norm;
    std::vector<const Value*> pending;
    if (const Object* object = asObject(root)) {
      for (const Member& m : object->members) {
        if (m.key != "dependencies") pending.push_back(&m.value);
      }
    } else {
      pending.push_back(&root);
    }
    // Without recursion: documents may nest deeper than the stack allows.
    while (!pending.empty()) {
      const Value* v = pending.back();
      pending.pop_back();
      if (v->kind() == Kind::String) {
        lookUp(v->text(), norm, found);
      } else if (const Array* list = asArray(*v)) {
        for (const Value& item : *list) pending.push_back(&item);
      } else if (const Object* object = asObject(*v)) {
        for (const Member& m : object->members) pending.push_back(&m.value);
      }
    }
  }

  // A file that is not JSON (a particle file of another format, a broken
  // preset) names a file by a quoted path ending in its name. Escapes are
  // left as they are: normGamePath turns a "\\" between folders into one
  // slash all the same.
  void namedInQuotes(std::string_view text, std::vector<std::size_t>& found) const {
    constexpr std::size_t kLongestPath = 1024;
    std::string norm;
    forEachName(text, [&](std::size_t start) {
      const std::size_t open = text.rfind('"', start);
      if (open == std::string_view::npos || start - open > kLongestPath) return false;
      const std::size_t close = text.find('"', start);
      if (close == std::string_view::npos) return false;
      const std::string_view quoted = text.substr(open + 1, close - open - 1);
      if (quoted.find('\n') == std::string_view::npos) lookUp(quoted, norm, found);
      return false;
    });
  }

  std::unordered_map<std::string, std::size_t> byGamePath_;
  std::vector<Name> names_;
  std::vector<Anchor> anchors_;
};

// One file that names owned files, and the unit it belongs to (-1: a file
// that is not owned).
struct UsingFile {
  int unit;
  std::vector<std::size_t> named;
};

}  // namespace

struct OwnedUseSearch::State {
  State(std::span<const OwnedFile> files) : owned(files.begin(), files.end()), finder(files) {}
  std::vector<OwnedFile> owned;
  UseFinder finder;
  Status listed;
  std::vector<std::string> files;  // relative to the data folder
  std::vector<Result<std::vector<std::size_t>>> named;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  platform::Mutex usersLock;      // the plan's workers hand bytes over side by side
  std::vector<UsingFile> users;  // of the planned bytes
  std::vector<std::string> outsideLinks;  // under hd, leading out of the data folder
};

OwnedUseSearch::OwnedUseSearch(std::string_view dataRoot, std::span<const OwnedFile> owned)
    : dataRoot_(dataRoot), state_(std::make_unique<State>(owned)) {}
OwnedUseSearch::~OwnedUseSearch() = default;

void OwnedUseSearch::list(const Result<std::string>& hd, const std::unordered_set<std::string>& planned) {
  State& st = *state_;
  if (!hd) {
    st.listed = std::unexpected(hd.error());
    return;
  }
  std::unordered_set<std::string> ownedRels;
  for (const OwnedFile& o : st.owned) ownedRels.insert(toLowerUnicode(o.rel));
  // The game reads through links, so a link under hd is searched as what it
  // leads to while that stays inside the data folder, and a file is known by
  // its path there: read once, and skipped when it is an owned or planned
  // file under another name. Each folder a link leads to is listed once, so
  // links in a circle end.
  auto realRoot = platform::realPath(dataRoot_);
  if (!realRoot) {
    st.listed = std::unexpected(realRoot.error());
    return;
  }
  const std::string inside = canonicalPath(*realRoot) + path::kSeparator;
  auto realRelOf = [&](const std::string& real) {
    std::string rel = canonicalPath(real).substr(inside.size());
    std::ranges::replace(rel, path::kSeparator, '/');
    return rel;
  };
  auto fail = [&](const Error& e) {
    st.listed = std::unexpected(e);
    st.files.clear();
  };
  struct Folder {
    std::string rel;      // relative to the data folder, as the game reaches it
    std::string realRel;  // where it is
  };
  std::unordered_set<std::string> linkedFolders, seen;
  std::vector<Folder> folders{{*hd, *hd}};
  while (!folders.empty()) {
    const Folder folder = std::move(folders.back());
    folders.pop_back();
    auto entries = platform::listDir(path::joinRel(dataRoot_, folder.rel));
    if (!entries) {
      if (entries.error().notFound && folder.rel == *hd) break;  // a mod without an hd folder
      return fail(entries.error());
    }
    for (const platform::DirEntry& e : *entries) {
      std::string rel = folder.rel + "/" + e.name;
      std::string realRel = folder.realRel + "/" + e.name;
      bool isDir = e.isDir;
      if (e.isLink) {
        auto real = platform::realPath(path::joinRel(dataRoot_, rel));
        if (!real && real.error().notFound) continue;  // leads nowhere: nothing the game reads
        if (!real) return fail(real.error());
        if (!canonicalPath(*real).starts_with(inside)) {
          // What a file outside the mod names cannot be read as the mod's
          // own: it counts as a user of every owned file, which then stays.
          st.outsideLinks.push_back(std::move(rel));
          continue;
        }
        auto linked = platform::stat(*real);
        if (!linked) return fail(linked.error());
        isDir = linked->isDir;
        realRel = realRelOf(*real);
        if (isDir && !linkedFolders.insert(toLowerUnicode(realRel)).second) continue;
      }
      if (isDir) {
        folders.push_back({std::move(rel), std::move(realRel)});
        continue;
      }
      if (!isScanned(rel)) continue;
      const std::string key = toLowerUnicode(realRel);
      if (ownedRels.contains(key) || planned.contains(key) || !seen.insert(key).second) continue;
      st.files.push_back(std::move(rel));
    }
  }
  st.named.resize(st.files.size());
}

void OwnedUseSearch::searchListed() {
  State& st = *state_;
  for (std::size_t i; !st.stopped && (i = st.next.fetch_add(1)) < st.files.size();) {
    if (auto bytes = platform::readFile(path::joinRel(dataRoot_, st.files[i]))) {
      st.named[i] = st.finder.namedIn(*bytes);
    } else {
      st.named[i] = std::unexpected(bytes.error());
    }
  }
}

void OwnedUseSearch::stop() { state_->stopped = true; }

const std::vector<std::string>& OwnedUseSearch::outsideLinks() const { return state_->outsideLinks; }

void OwnedUseSearch::searchPlanned(std::string_view rel, std::string_view bytes) {
  if (!isScanned(rel)) return;
  if (auto named = state_->finder.namedIn(bytes); !named.empty()) {
    std::lock_guard one(state_->usersLock);
    state_->users.push_back(UsingFile{-1, std::move(named)});
  }
}

Result<std::vector<std::size_t>> OwnedUseSearch::counts() {
  State& st = *state_;
  const std::span<const OwnedFile> owned = st.owned;
  if (!st.listed) return std::unexpected(st.listed.error());
  // The first failure in listing order, so the same target fails the same way.
  std::vector<UsingFile> users;
  for (auto& n : st.named) {
    if (!n) return std::unexpected(n.error());
    if (!n->empty()) users.push_back(UsingFile{-1, std::move(*n)});
  }
  for (UsingFile& f : st.users) users.push_back(std::move(f));
  std::vector<std::size_t> everyOwned(owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) everyOwned[i] = i;
  for (std::size_t i = 0; i < st.outsideLinks.size(); ++i) users.push_back(UsingFile{-1, everyOwned});

  // The files outside a unit that name one of its files.
  auto usersOf = [&](int unit) {
    std::size_t count = 0;
    for (const UsingFile& f : users) {
      if (f.unit == unit) continue;
      count += std::ranges::any_of(f.named, [&](std::size_t n) { return owned[n].unit == unit; });
    }
    return count;
  };
  // A unit that stays uses what it names like any other file, so keeping one
  // unit can keep another (a kept bridge prefab places arrows): decide again
  // until nothing more stays.
  std::vector<bool> kept(owned.size(), false);
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < owned.size(); ++i) {
      if (kept[i] || usersOf(owned[i].unit) == 0) continue;
      more = true;
      for (std::size_t j = 0; j < owned.size(); ++j) {
        if (owned[j].unit != owned[i].unit) continue;
        kept[j] = true;
        if (!isScanned(owned[j].rel)) continue;
        auto bytes = platform::readFile(path::joinRel(dataRoot_, owned[j].rel));
        if (!bytes) return std::unexpected(bytes.error());
        if (auto named = st.finder.namedIn(*bytes); !named.empty()) {
          users.push_back(UsingFile{owned[j].unit, std::move(named)});
        }
      }
    }
  }
  std::vector<std::size_t> counts(owned.size(), 0);
  for (std::size_t i = 0; i < owned.size(); ++i) {
    if (kept[i]) counts[i] = usersOf(owned[i].unit);
  }
  return counts;
}

}  // namespace vorn
