// Merge and disable over many generated targets: whatever the layout and mix
// of entities, other people's data must come through untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/payload/dependencies.h"
#include "core/payload/merge.h"
#include "core/payload/ownership.h"
#include "support/preset_fixtures.h"
#include "support/test_support.h"

namespace vorn {
namespace {

using testsupport::docOf;
using testsupport::parseValue;

// The seed feeds the generator and also picks the contract row by remainder, so neighbouring seeds
// walk through the rows. The payload array has room for 19 rows, so 300 seeds give each row at
// least 15 different targets.
constexpr uint32_t kSeeds = 300;

// Lists are compared as texts, element by element and in order, so a failing ASSERT_EQ prints the
// documents that differ.
std::vector<std::string> docsOf(std::span<const Value> values) {
  std::vector<std::string> out;
  for (const Value& v : values) out.push_back(docOf(v));
  return out;
}

// The fixture keeps its entities as source text. Parsing them first sends both sides of a
// comparison through the same docOf, so the expected and the merged entity have the same form.
std::vector<std::string> docsOf(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(docOf(parseValue(t)));
  return out;
}

// Every member except the ones named, as documents, in key order.
std::vector<std::pair<std::string, std::string>> othersOf(const Value& object,
                                                          std::initializer_list<std::string_view> skip) {
  std::vector<std::pair<std::string, std::string>> out;
  // A value that is no object gives an empty list. A target without dependencies therefore
  // compares equal to a result whose dependencies hold nothing besides the skipped keys.
  if (!asObject(object)) return out;
  for (const Member& m : asObject(object)->members) {
    if (std::find(skip.begin(), skip.end(), m.key) != skip.end()) continue;
    out.emplace_back(m.key, docOf(m.value));
  }
  return out;
}

// Collects the distinct paths of a dependency list in comparison form. Records without a usable
// path are left out and two spellings of one path become one entry, so the size of the set is not
// the number of records.
RefSet normPaths(const Value& list) {
  RefSet out;
  if (const Array* a = asArray(list)) {
    for (const Value& r : *a) {
      std::string p = normGamePath(strOf(member(r, "path")));
      if (!p.empty()) out.insert(p);
    }
  }
  return out;
}

struct Refs {
  RefSet particles, prefabs;
  // Any key other than "particles" gives the prefabs, which is how the dependency list named
  // "json" is matched with the prefab references of the entities.
  const RefSet& of(std::string_view key) const { return key == "particles" ? particles : prefabs; }
};

// References add up over the whole span into one pair of sets. Elements that are no objects are
// passed over, as an entity list may hold some.
Refs refsOf(std::span<const Value> entities) {
  Refs r;
  for (const Value& e : entities) {
    if (asObject(e)) entityDependencyRefs(e, r.particles, r.prefabs);
  }
  return r;
}

class MergeProperty : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The index in payloads_ is the index of the contract row, and the tests rely on that when
    // they use one rowIndex for both. The contract may not outgrow the array, or this loop writes
    // past its end.
    for (std::size_t i = 0; i < sharedJSONContract.size(); ++i) {
      payloads_[i] = testsupport::readFile(
          testsupport::repoPath("data/" + std::string(sharedJSONContract[i].Path)));
    }
  }
  static std::array<std::string, 19> payloads_;
};
std::array<std::string, 19> MergeProperty::payloads_;

// After a merge the entity list is the payload's owned entities plus exactly
// the target's other elements in their order, and nothing else in the file
// changed except added dependency records for the owned entities.
TEST_F(MergeProperty, MergeKeepsEverythingThatIsNotTheFamilys) {
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    const std::size_t rowIndex = seed % sharedJSONContract.size();
    const contractEntry& row = sharedJSONContract[rowIndex];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << row.Path);
    testsupport::TargetFixture fx = testsupport::generateTargetPreset(row, seed);
    Value target = parseValue(fx.text);
    Value payload = parseValue(payloads_[rowIndex]);
    // The result points into payload, which therefore has to stay alive until the documents have
    // been taken from it.
    auto owned = payloadOwnedEntities(payload, row);
    ASSERT_TRUE(owned.has_value()) << owned.error().message;
    std::vector<std::string> ownedDocs;
    for (const Value* e : *owned) ownedDocs.push_back(docOf(*e));

    auto out = smartMergeJSON(fx.text, payloads_[rowIndex], row);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    Value result = parseValue(*out);
    const Array& list = *asArray(member(result, "entities"));
    // Family entities the target already had must be gone, or the list would be longer than this
    // sum. The size is asserted before the spans are cut, because first and last need that many
    // elements to exist.
    ASSERT_EQ(list.size(), fx.nonFamily.size() + owned->size());
    std::span<const Value> all(list);
    bool append = row.Mode == "append";
    // An append row has the copies at the end, other rows have them at the front. With three
    // foreign and two owned entities, append gives copies at 3 and 4, otherwise at 0 and 1.
    auto copies = append ? all.last(owned->size()) : all.first(owned->size());
    auto kept = append ? all.first(fx.nonFamily.size()) : all.last(fx.nonFamily.size());
    ASSERT_EQ(docsOf(kept), docsOf(fx.nonFamily));
    ASSERT_EQ(docsOf(copies), ownedDocs);

    ASSERT_EQ(othersOf(result, {"entities", "dependencies"}), othersOf(target, {"entities", "dependencies"}));
    const Value& before = member(target, "dependencies");
    const Value& after = member(result, "dependencies");
    ASSERT_EQ(othersOf(after, {"particles", "json"}), othersOf(before, {"particles", "json"}));
    // What the merge may add is worked out from the copied entities alone; a path that just a
    // foreign entity uses gives no right to a new record.
    Refs needed = refsOf(copies);
    for (std::string_view key : {"particles", "json"}) {
      const Array* was = asArray(member(before, key));
      std::span<const Value> old = was ? std::span<const Value>(*was) : std::span<const Value>();
      const Array* now = asArray(member(after, key));
      RefSet oldPaths = normPaths(member(before, key));
      std::size_t missing = 0;
      // Counts paths, not records, and compares them in normal form. If the copies need a and b
      // and the old list has A in capitals, one path is missing.
      for (const auto& p : needed.of(key)) missing += oldPaths.contains(p) ? 0 : 1;
      // The list may be absent after the merge only if no path was missing. The loop then moves
      // on, as there is nothing to dereference.
      if (!now) {
        ASSERT_EQ(missing, 0u) << key;
        continue;
      }
      // The old records first, unchanged, then one record per missing path.
      ASSERT_EQ(now->size(), old.size() + missing) << key;
      ASSERT_EQ(docsOf(std::span<const Value>(*now).first(old.size())), docsOf(old)) << key;
      RefSet added;
      for (const Value& r : std::span<const Value>(*now).subspan(old.size())) {
        std::string p = normGamePath(strOf(member(r, "path")));
        ASSERT_TRUE(needed.of(key).contains(p) && !oldPaths.contains(p)) << key << " " << p;
        added.insert(p);
      }
      // The set catches a path recorded twice. With a and b missing, two records for a would pass
      // the size check and the check of each record, but leave one entry here instead of two.
      ASSERT_EQ(added.size(), missing) << key;
    }

    auto again = smartMergeJSON(*out, payloads_[rowIndex], row);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    ASSERT_EQ(*again, *out) << "merging twice changed the file";
  }
}

// Merge then disable leaves exactly the target's other elements, keeps every
// record that a remaining entity uses, and drops only records of ours.
TEST_F(MergeProperty, DisableAfterMergeLeavesOnlyTheOthers) {
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    const std::size_t rowIndex = seed % sharedJSONContract.size();
    const contractEntry& row = sharedJSONContract[rowIndex];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << row.Path);
    testsupport::TargetFixture fx = testsupport::generateTargetPreset(row, seed);

    // First the disable runs on the generated target itself, which may or may not hold family
    // entities. It has to report a change exactly when there were some, and otherwise return the
    // text byte for byte.
    auto direct = smartDisableJSON(fx.text, row);
    ASSERT_TRUE(direct.has_value()) << direct.error().message;
    ASSERT_EQ(direct->changed, fx.familyCount > 0);
    if (!direct->changed) {
      ASSERT_EQ(direct->data, fx.text);
    }
    ASSERT_EQ(docsOf(*asArray(member(parseValue(direct->data), "entities"))), docsOf(fx.nonFamily));

    auto out = smartMergeJSON(fx.text, payloads_[rowIndex], row);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    Value merged = parseValue(*out);
    auto off = smartDisableJSON(*out, row);
    ASSERT_TRUE(off.has_value()) << off.error().message;
    // A successful merge has put at least one owned entity into the list, so this second disable
    // always has something to remove.
    ASSERT_TRUE(off->changed);
    Value result = parseValue(off->data);
    const Array& remaining = *asArray(member(result, "entities"));
    ASSERT_EQ(docsOf(remaining), docsOf(fx.nonFamily));
    ASSERT_EQ(othersOf(result, {"entities", "dependencies"}), othersOf(merged, {"entities", "dependencies"}));

    Refs used = refsOf(remaining);
    // Despite the narrower use below, this covers all entities of the merged list, foreign ones
    // too. A path counts as droppable when it is in here and not in used, which leaves those that
    // just the removed entities referred to.
    Refs ours = refsOf(*asArray(member(merged, "entities")));
    const Value& before = member(merged, "dependencies");
    const Value& after = member(result, "dependencies");
    ASSERT_EQ(othersOf(after, {"particles", "json"}), othersOf(before, {"particles", "json"}));
    for (std::string_view key : {"particles", "json"}) {
      RefSet beforePaths = normPaths(member(before, key));
      RefSet afterPaths = normPaths(member(after, key));
      for (const auto& p : used.of(key)) {
        // A remaining entity may use a path that was never recorded. Disable does not have to add
        // it, so the check covers paths that were there before.
        if (beforePaths.contains(p)) {
          ASSERT_TRUE(afterPaths.contains(p)) << key << " lost " << p;
        }
      }
      for (const auto& p : beforePaths) {
        if (!afterPaths.contains(p)) {
          // A record that no entity refers to is in neither set, so dropping it fails here as
          // well: disable may not tidy up other people's unused records.
          ASSERT_TRUE(ours.of(key).contains(p) && !used.of(key).contains(p)) << key << " dropped " << p;
        }
      }
    }
  }
}

// Handed over in pieces, a merge and a disable give exactly the bytes of the
// whole ones, fail with the same errors, and a disable that changes nothing
// hands over nothing.
TEST_F(MergeProperty, PiecesAreTheBytesOfTheWholeMergeAndDisable) {
  struct Pieces {
    std::string joined;
    int calls = 0;
    JsonSink sink() {
      // The sink captures this, so the Pieces object has to outlive it. Calls are counted apart
      // from the text because an empty piece would leave no trace in joined.
      return [this](std::string_view piece) -> Status {
        joined += piece;
        ++calls;
        return {};
      };
    }
  };
  // Takes seeds 0, 5 and so on up to 295, which makes 60. Each one compares two merges and four
  // disables in both forms.
  for (uint32_t seed = 0; seed < kSeeds; seed += 5) {
    const std::size_t rowIndex = seed % sharedJSONContract.size();
    const contractEntry& row = sharedJSONContract[rowIndex];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << row.Path);
    const std::string target = testsupport::generateTargetPreset(row, seed).text;
    for (const std::string& t : {target, std::string()}) {
      auto whole = smartMergeJSON(t, payloads_[rowIndex], row);
      ASSERT_TRUE(whole.has_value()) << whole.error().message;
      Pieces merged;
      ASSERT_TRUE(smartMergeJSONTo(t, payloads_[rowIndex], row, merged.sink()));
      ASSERT_TRUE(merged.joined == *whole);
      // Disable is tried on the text before the merge and on the merged one, so both the unchanged
      // and the changed outcome get compared.
      for (const std::string& before : {t, *whole}) {
        auto off = smartDisableJSON(before, row);
        ASSERT_TRUE(off.has_value()) << off.error().message;
        Pieces cleaned;
        auto changed = smartDisableJSONTo(before, row, cleaned.sink());
        ASSERT_TRUE(changed.has_value()) << changed.error().message;
        ASSERT_EQ(*changed, off->changed);
        if (off->changed) {
          ASSERT_TRUE(cleaned.joined == off->data);
        } else {
          ASSERT_EQ(cleaned.calls, 0);
        }
      }
    }
  }

  const contractEntry& row = sharedJSONContract[0];
  // This sink fails on the first piece it gets, and its message has to come back unaltered as the
  // error of the merge.
  auto refuse = [](std::string_view) -> Status { return fail("no space left on device"); };
  auto full = smartMergeJSONTo(testsupport::generateTargetPreset(row, 1).text, payloads_[0], row, refuse);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "no space left on device");
  for (const std::string& bad : {std::string("[]"), std::string("{\"entities\": 1}"), std::string("{")}) {
    auto whole = smartMergeJSON(bad, payloads_[0], row);
    // The refusing sink is used on purpose. Had a piece been handed over before the input was
    // rejected, its message would come back instead of the one the whole merge gives.
    auto inPieces = smartMergeJSONTo(bad, payloads_[0], row, refuse);
    ASSERT_FALSE(whole || inPieces) << bad;
    EXPECT_EQ(inPieces.error().message, whole.error().message) << bad;
    auto off = smartDisableJSON(bad, row);
    auto offInPieces = smartDisableJSONTo(bad, row, refuse);
    ASSERT_FALSE(off || offInPieces) << bad;
    EXPECT_EQ(offInPieces.error().message, off.error().message) << bad;
  }
}

// The generator has to produce the hard cases, or the properties above prove
// little.
TEST(PresetFixtures, CoverTheLayoutsAndMixesThatMatter) {
  int bom = 0, crlf = 0, comments = 0, family = 0, familyInMiddle = 0, plain = 0;
  const contractEntry& row = sharedJSONContract[0];
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    testsupport::TargetFixture fx = testsupport::generateTargetPreset(row, seed);
    // The same row and seed must give the same text twice, or a seed named in a failure could not
    // be replayed.
    EXPECT_EQ(fx.text, testsupport::generateTargetPreset(row, seed).text) << "seed " << seed;
    bom += fx.text.starts_with("\xEF\xBB\xBF");
    crlf += fx.text.find("\r\n") != std::string::npos;
    comments += fx.text.find("/* older") != std::string::npos || fx.text.find("// added") != std::string::npos;
    family += fx.familyCount > 0;
    plain += fx.familyCount == 0;
    // Counts targets that mix family entities with others; where they stand in the list is not
    // looked at.
    familyInMiddle += fx.familyCount > 0 && !fx.nonFamily.empty();
  }
  EXPECT_GT(bom, 0);
  EXPECT_GT(crlf, 0);
  EXPECT_GT(comments, 0);
  EXPECT_GT(family, 0);
  EXPECT_GT(plain, 0);
  EXPECT_GT(familyInMiddle, 0);
}

}  // namespace
}  // namespace vorn
