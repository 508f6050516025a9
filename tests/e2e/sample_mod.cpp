#include "e2e/sample_mod.h"

#include <algorithm>

#include "core/json/json.h"
#include "core/payload/contract.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace e2e {
namespace path = platform::path;

namespace {

// Null when the document is no object or has no entities array. The pointer leads into doc and is
// good only while doc lives.
vorn::Array* entityArray(vorn::Value& doc) {
  auto* object = doc.object();
  if (!object) return nullptr;
  vorn::Value* entities = object->find("entities");
  return entities ? entities->array() : nullptr;
}

// Keys use "/" between parts. Folders get no entry, and one that cannot be listed is skipped, so a
// missing root gives an empty map.
void walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>& out) {
  auto entries = platform::listDir(rel.empty() ? root : path::joinRel(root, rel));
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.isDir) {
      walk(root, child, out);
    } else {
      out[child] = testsupport::readFile(path::joinRel(root, child));
    }
  }
}

}  // namespace

SampleMod makeSampleMod(const std::string& modRoot, uint32_t seed, std::size_t bytesPerPreset) {
  SampleMod mod;
  mod.modRoot = modRoot;
  mod.dataRoot = path::join(path::join(modRoot, path::base(modRoot) + ".mpq"), "data");
  uint32_t rowSeed = seed;
  for (const auto& row : vorn::sharedJSONContract) {
    auto fx = testsupport::generateTargetPreset(row, rowSeed++);
    mod.nonFamily.push_back(fx.nonFamily);
    std::string bytes = fx.text;
    if (bytesPerPreset > bytes.size()) {
      // Other mods' entities from further seeds make the file as large as a
      // heavily modded preset; the family's own are among them too. Counted
      // as the file gets them: in the writer's layout, each line two levels
      // (four spaces) deeper than on its own, and a comma and a line break
      // between two.
      vorn::Value doc = testsupport::parseValue(fx.text);
      uint32_t more = rowSeed * 1000;
      std::size_t size = bytes.size();
      while (size < bytesPerPreset) {
        auto extra = testsupport::generateTargetPreset(row, more++);
        vorn::Value other = testsupport::parseValue(extra.text);
        for (auto& e : *entityArray(other)) {
          const std::string alone = testsupport::docOf(e);
          size += alone.size() + 4 * std::size_t(std::ranges::count(alone, '\n') + 1) + 2;
          entityArray(doc)->push_back(std::move(e));
        }
      }
      bytes = testsupport::docOf(doc);
    }
    testsupport::writeFile(path::joinRel(mod.dataRoot, row.Path), bytes);
  }
  testsupport::writeFile(path::joinRel(mod.dataRoot, kForeignRel),
                         "{\n  // another mod's names\n  \"Item\": \"그 모드의 이름\",\n}\n");
  return mod;
}

std::map<std::string, std::string> readTree(const std::string& root) {
  std::map<std::string, std::string> out;
  walk(root, "", out);
  return out;
}

std::vector<std::string> entitiesOf(const std::string& presetPath) {
  vorn::Value doc = testsupport::parseValue(testsupport::readFile(presetPath));
  std::vector<std::string> out;
  if (auto* list = entityArray(doc)) {
    for (const auto& e : *list) out.push_back(testsupport::docOf(e));
  }
  return out;
}

}  // namespace e2e
