// The fixture of the transaction tests: the sample payload checked as the
// source beside a store, and a game-like target with its picture taken.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/plan/plan.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_record.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/game_target.h"
#include "support/link_helper.h"
#include "support/test_support.h"

namespace testsupport {

// The names of the operation journals (".json") under storeRoot.
inline std::vector<std::string> journalFiles(std::string_view storeRoot) {
  std::vector<std::string> out;
  auto entries = platform::listDir(vorn::journalsRoot(storeRoot));
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (e.name.ends_with(".json")) out.push_back(e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    context.sourceDataRoot = tmp.at("exe/data");
    context.storeRoot = tmp.at("exe");
    copyTree(repoPath("data"), context.sourceDataRoot);
    dataRoot = tmp.at("My Mod.mpq/data");
    makeGameTarget(dataRoot);
    fingerprint = checkedFingerprint(context.sourceDataRoot);
    before = readTree(dataRoot);
  }
  vorn::InstallPlan plan(const vorn::InstallOptions& o = vorn::InstallOptions::allOn()) {
    return planFor(context.sourceDataRoot, dataRoot, o);
  }
  vorn::InstallResult install(const vorn::InstallPlan& p) {
    int calls = 0;
    vorn::InstallResult got;
    vorn::performInstall(p, fingerprint, context, [&](vorn::InstallResult r) {
      ++calls;
      got = std::move(r);
    });
    EXPECT_EQ(calls, 1) << "one result, always";
    return got;
  }
  // What the target holds once a plan is written: the plan applied to before.
  Tree expectedAfter(const vorn::InstallPlan& p) const {
    Tree t = before;
    for (const auto& w : p.Writes) t[w.Rel] = bytesOf(w.Data);
    for (const auto& d : p.Deletes) t.erase(d);
    return t;
  }
  // Moves the target's "hd" folder to hdElsewhere() and leaves a link to it
  // in its place, as a junction made by another tool would. Returns why the
  // link could not be made (the caller skips), "" when it was.
  std::string linkHdElsewhere() {
    const std::string hd = platform::path::join(dataRoot, "hd");
    copyTree(hd, hdElsewhere());
    removeTree(hd);
    return makeSymlink(hdElsewhere(), hd);
  }
  std::string hdElsewhere() const { return tmp.at("elsewhere/hd"); }

  // The operation journals in the store, by file name.
  std::vector<std::string> journals() const { return journalFiles(context.storeRoot); }
  bool journalExists() const { return !journals().empty(); }

  TempDir tmp;
  vorn::InstallContext context;
  std::string dataRoot;
  vorn::SourceFingerprint fingerprint;
  Tree before;
};

}  // namespace testsupport
