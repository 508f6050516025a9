// The fixture of vorn-arrow's verb tests: the verbs run in this process on
// real temporary folders, the sample payload beside a store, and game-like
// targets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "core/json/json.h"
#include "core/transaction/backup_store.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "support/fault_guard.h"
#include "support/game_target.h"
#include "support/preset_fixtures.h"
#include "support/test_support.h"

namespace clitest {
namespace path = platform::path;
using namespace vorn;
using namespace vorn::cli;
using testsupport::readTree;
using testsupport::treeDiff;
using testsupport::Tree;

struct Ran {
  int exit = -1;
  std::string out, err;
  std::vector<std::string> questions;
};

// The facts of a --json run, parsed.
struct Parsed {
  Value doc;
  std::string text(std::string_view key) const { return std::string(strOf(member(doc, key))); }
  const Array& list(std::string_view key) const {
    static const Array none;
    const Array* a = asArray(member(doc, key));
    return a ? *a : none;
  }
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = tmp_.at("app");
    testsupport::copyTree(testsupport::repoPath("data"), path::join(app_, "data"));
    // Spaces and Korean on the way, as players name their mods.
    modRoot_ = tmp_.at("내 모드 폴더/My Mod");
    dataRoot_ = path::join(path::join(modRoot_, "My Mod.mpq"), "data");
    testsupport::makeGameTarget(dataRoot_);
    before_ = readTree(dataRoot_);
  }

  // answer: what the terminal answers to each question; none: no terminal.
  Ran run(std::vector<std::string> args, std::optional<bool> answer = std::nullopt,
          std::function<void()> whileAsked = {}) {
    Ran r;
    Console console;
    console.language = language_;
    console.out = [&](std::string_view t) { r.out += t; };
    console.err = [&](std::string_view t) { r.err += t; };
    if (answer) {
      console.ask = [&, answer](std::string_view q) -> std::optional<bool> {
        r.questions.emplace_back(q);
        if (whileAsked) whileAsked();
        return answer;
      };
    }
    r.exit = runProgram(args, app_, console);
    return r;
  }
  Parsed json(std::vector<std::string> args, std::optional<bool> answer = std::nullopt,
              std::function<void()> whileAsked = {}) {
    args.push_back("--json");
    Ran r = run(std::move(args), answer, std::move(whileAsked));
    Parsed p{testsupport::parseValue(r.out)};
    EXPECT_EQ(int64Of(member(p.doc, "exitCode")), r.exit) << r.out;
    return p;
  }
  int exitOf(const Parsed& p) const { return int(int64Of(member(p.doc, "exitCode"))); }

  // recover, twice: each time not "nothing was cut off" but one journal that
  // could not be acted on, and the one log line that says why.
  void expectOneStuck(const std::string& log) {
    for (int run = 0; run < 2; ++run) {
      Parsed listed = json({"recover"});
      EXPECT_EQ(exitOf(listed), kExitRefused);
      EXPECT_EQ(listed.text("message"),
                "1 operation journal(s) could not be acted on now; the lines above say why "
                "(`vorn-arrow recover --forget JOURNAL` ends one whose target folder or backup is gone)");
      ASSERT_EQ(listed.list("logs").size(), 1u);
      EXPECT_EQ(strOf(listed.list("logs")[0]), log);
    }
  }

  // An install whose renames into the target fail once the first has
  // landed, the rollback's too: the target is left mixed, with its journal.
  void installLeftMixed() {
    bool landed = false;
    testsupport::FaultGuard guard([&](platform::FsOp op, std::string_view p) -> std::optional<Error> {
      if (op != platform::FsOp::Rename || !p.starts_with(dataRoot_)) return std::nullopt;
      if (!landed) {
        landed = true;
        return std::nullopt;
      }
      return Error{"disk says no"};
    });
    ASSERT_EQ(exitOf(json({"install", modRoot_, "--yes"})), kExitMixed);
  }

  std::vector<BackupInfo> backups() {
    auto list = ListBackups(app_);
    return list ? std::move(*list) : std::vector<BackupInfo>{};
  }

  // The language of the runs; English unless a test says otherwise.
  Language language_ = Language::English;
  testsupport::TempDir tmp_;
  std::string app_, modRoot_, dataRoot_;
  Tree before_;
};

}  // namespace clitest
