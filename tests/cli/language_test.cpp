// One language per run: how it is chosen, the window's words in each, the
// help in each, and whole runs of a verb in Korean and in English.
#include "cli/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cli/cli_fixture.h"
#include "core/transaction/install_transaction.h"
#include "core/transaction/journal_scan.h"
#include "frontend/operation.h"

namespace {
using namespace clitest;

// Each row gives a set of variables and the language that must come out. The first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty decides alone, even when it names a language
// other than Korean: LC_ALL=C with LANG=ko_KR.UTF-8 gives English, with no fall through to LANG.
TEST(Language, ChosenFromTheLocaleVariablesInPosixOrder) {
  const struct {
    const char* description;
    std::map<std::string, std::string> env;
    // Counts only when no variable decides: true with nothing set, or with all three empty, gives
    // Korean, but true with LANG=en_US.UTF-8 still gives English.
    bool systemKorean;
    Language expected;
  } cases[] = {
      {"nothing set", {}, false, Language::English},
      {"nothing set, Korean Windows", {}, true, Language::Korean},
      {"LANG Korean", {{"LANG", "ko_KR.UTF-8"}}, false, Language::Korean},
      {"LANG bare ko", {{"LANG", "ko"}}, false, Language::Korean},
      {"LANG English on a Korean Windows", {{"LANG", "en_US.UTF-8"}}, true, Language::English},
      {"LANG C", {{"LANG", "C.UTF-8"}}, false, Language::English},
      {"LC_ALL over LANG", {{"LC_ALL", "C"}, {"LANG", "ko_KR.UTF-8"}}, false, Language::English},
      {"LC_ALL Korean over LC_MESSAGES", {{"LC_ALL", "ko_KR.UTF-8"}, {"LC_MESSAGES", "en_US"}}, false,
       Language::Korean},
      {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "ko_KR.UTF-8"}}, false,
       Language::English},
      {"empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "en_US"}},
       false, Language::Korean},
      {"all empty, Korean Windows", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, true,
       Language::Korean},
      {"not a prefix", {{"LANG", "en_KO"}}, false, Language::English},
  };
  for (const auto& c : cases) {
    // An absent name comes back as nullopt and a variable set to nothing as an empty string, so
    // languageFrom meets both forms of unset. The string_view is turned into a std::string because
    // this map's find takes its own key type.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(languageFrom(env, c.systemKorean), c.expected) << c.description;
  }
  // The same two codes are the values of the "language" field in --json output, which scripts may
  // read.
  EXPECT_EQ(languageCode(Language::English), "en");
  EXPECT_EQ(languageCode(Language::Korean), "ko");
}

// Whether text holds anything but ASCII: in an English run only the names of
// the player's folders may.
bool allAscii(std::string_view text) {
  // Where plain char is signed, a UTF-8 byte such as 0xEB is negative and would pass as below
  // 0x80, hence the cast. Empty text also passes, so callers that need words must check for them
  // separately.
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

TEST(Language, TheWindowsWordsAreKeptInKoreanAndReplacedInEnglish) {
  // Messages that are looked up as a whole: nothing follows them, so the English must replace all
  // of the text.
  const std::string_view whole[] = {
      kInstalledMessage, kRolledBackMessage, kRollbackFailedMessage, app::kSourceCheckedMessage,
      app::kPlanReadyMessage, app::kSameDataFolderMessage, app::kContractCollisionMessage,
      app::kNestedFoldersLog, app::kOtherTargetBackupMessage, app::kRestoredMessage,
      app::kRecoveredInstallMessage, app::kRecoveredRestoreMessage, kOfferOutdatedMessage,
  };
  for (auto text : whole) {
    EXPECT_EQ(windowText(Language::Korean, text), text);
    const std::string english = windowText(Language::English, text);
    // The check for emptiness matters because allAscii accepts an empty string; a message
    // translated to nothing would otherwise pass.
    EXPECT_TRUE(!english.empty() && allAscii(english)) << text << " -> " << english;
  }
  // The cause after the window's words stays as it is.
  const std::string_view followed[] = {
      kUnchangedMessage, app::kRestoreUnchangedMessage, app::kRecoverInstallFailedMessage,
      app::kRecoverRestoreFailedMessage, app::kRecoveryBackupLog, kJournalFolderUnreadableLog,
      kJournalSetAsideLog, kJournalNotSetAsideLog, kJournalUnreadableLog, kJournalBackupUnreadableLog,
      kJournalBackupUnusableLog, kJournalTargetGoneLog, kJournalTargetUnreadableLog, kJournalTargetBusyLog,
      kJournalSideFilesLog, kJournalFinishedLog, kJournalUnchangedLog, kJournalFinishedSideFilesLog,
      kJournalUnchangedSideFilesLog,
  };
  // The Korean folder name in the cause shows that the tail is carried over byte for byte, and it
  // is why the ASCII check below has to leave the tail out.
  const std::string cause = "disk says no: /mods/내 모드/data";
  for (auto words : followed) {
    const std::string text = std::string(words) + cause;
    EXPECT_EQ(windowText(Language::Korean, text), text);
    const std::string english = windowText(Language::English, text);
    // Must end the test on failure: the next check subtracts cause.size() from english.size(),
    // which would wrap around if the English were the shorter of the two.
    ASSERT_TRUE(english.ends_with(cause)) << english;
    // Longer than the cause alone means that some English words stand before it; the part cut off
    // in front must then be pure ASCII.
    EXPECT_TRUE(english.size() > cause.size() && allAscii(english.substr(0, english.size() - cause.size())))
        << english;
  }
  // Not the window's: the logic's own English, unchanged in either run.
  EXPECT_EQ(windowText(Language::English, "target is not a folder"), "target is not a folder");
  // Text that matches none of the window's messages passes through a Korean run too, so a Korean
  // run can still show English causes.
  EXPECT_EQ(windowText(Language::Korean, "target is not a folder"), "target is not a folder");

  // The window's questions and count, exactly, in a Korean run.
  EXPECT_EQ(planQuestion(Language::Korean, "/mods/M/data"), app::planConfirmation("/mods/M/data"));
  EXPECT_EQ(restoreQuestion(Language::Korean), app::restoreConfirmation());
  // say takes its arguments as ready text, "3", while the window's function takes the number; both
  // must end in the same sentence.
  EXPECT_EQ(say(Language::Korean, Text::BackupCount, {"3"}), app::backupCountMessage(3));
  for (const char* operation : {"install", "restore"}) {
    // With the two operations this makes four offers. The Korean must equal the window's own offer
    // for the same journal, while the English is only held to being ASCII and naming the
    // operation, as in "The last install was cut off".
    for (bool changedSince : {false, true}) {
      InterruptedOperation op;
      op.journal.Operation = operation;
      op.journal.DataRoot = "/mods/M/data";
      op.journal.BackupDir = "/store/backups/20261214_091601.123_BeforeInstall";
      op.ChangedSince = changedSince;
      EXPECT_EQ(recoveryQuestion(Language::Korean, op), app::recoveryOffer(op));
      const std::string english = recoveryQuestion(Language::English, op);
      EXPECT_TRUE(allAscii(english)) << english;
      EXPECT_NE(english.find("The last " + std::string(operation) + " was cut off"), std::string::npos);
    }
  }
  EXPECT_TRUE(allAscii(planQuestion(Language::English, "/mods/M/data")));
  EXPECT_TRUE(allAscii(restoreQuestion(Language::English)));
}

TEST(Language, HelpOfEveryVerbAndOfAllInBothLanguages) {
  // Each verb's exit codes: those that change a target, those that only
  // read, and prune's.
  const struct {
    // exitCodes is only the beginning of the line for the verbs that change a target, so the
    // wording after code 2 is not pinned here.
    std::string_view verb, exitCodes;
  } verbs[] = {
      {"check", "종료 코드: 0 완료, 1 거부 (아무것도 바꾸지 않음), 64 사용법 오류."},
      {"plan", "종료 코드: 0 완료, 1 거부 (아무것도 바꾸지 않음), 64 사용법 오류."},
      {"install", "종료 코드: 0 완료, 1 아무것도 바꾸기 전에 거부, 2 실패했지만"},
      {"backups", "종료 코드: 0 완료, 1 거부 (아무것도 바꾸지 않음), 64 사용법 오류."},
      {"restore", "종료 코드: 0 완료, 1 아무것도 바꾸기 전에 거부, 2 실패했지만"},
      {"recover", "종료 코드: 0 완료, 1 아무것도 바꾸기 전에 거부, 2 실패했지만"},
      {"prune", "종료 코드: 0 완료 (지울 것이 없을 때도), 1 거부 또는 삭제 실패"},
  };
  for (const auto& [verb, exitCodes] : verbs) {
    const std::string v(verb);
    const std::string english = verbHelpText(Language::English, verb);
    const std::string korean = verbHelpText(Language::Korean, verb);
    EXPECT_TRUE(allAscii(english)) << english;
    EXPECT_TRUE(korean.starts_with("사용법: vorn-arrow " + v + " ")) << korean;
    EXPECT_NE(korean.find(exitCodes), std::string::npos) << korean;
    EXPECT_NE(korean.find("\n예:\n  vorn-arrow " + v), std::string::npos) << korean;
    // The command lines are the same in both.
    const std::string usage = english.substr(7, english.find('\n') - 7);
    EXPECT_NE(korean.find(usage), std::string::npos) << usage;
  }
  EXPECT_NE(verbHelpText(Language::Korean, "install").find("영역: act1-catacombs"), std::string::npos);
  // status has exit codes of its own.
  const std::string status = verbHelpText(Language::Korean, "status");
  EXPECT_TRUE(status.starts_with("사용법: vorn-arrow status TARGET")) << status;
  EXPECT_NE(status.find("종료 코드: 0 온전함"), std::string::npos) << status;
  EXPECT_NE(status.find("\n예:\n  vorn-arrow status "), std::string::npos) << status;
  EXPECT_TRUE(allAscii(verbHelpText(Language::English, "status")));

  const std::string english = helpText(Language::English);
  const std::string korean = helpText(Language::Korean);
  EXPECT_TRUE(allAscii(english));
  EXPECT_NE(english.find("(default: the program's folder)"), std::string::npos);
  EXPECT_NE(korean.find("(기본값: 프로그램 폴더)"), std::string::npos);
  // A store folder passed as second argument takes the place of the words for the program's folder
  // in the default.
  EXPECT_NE(helpText(Language::Korean, "/home/deck/.local/share/vorn-arrow").find("(기본값: /home/deck/.local/share/vorn-arrow)"),
            std::string::npos);
  EXPECT_TRUE(korean.starts_with("사용법: vorn-arrow VERB")) << korean;
  // The two spaces before and the newline after make the name fill its whole line, so an area
  // whose name merely begins another's is not taken as listed. A new entry in kAreas is covered
  // without a change here.
  for (const auto& a : kAreas) EXPECT_NE(korean.find("  " + std::string(a.name) + "\n"), std::string::npos) << a.name;
  for (const char* verb : {"  check ", "  plan TARGET", "  install TARGET", "  backups ", "  restore BACKUP",
                           "  recover [--yes]", "  recover --forget JOURNAL", "  help [VERB]", "  install TARGET --same",
                           "  status TARGET"}) {
    EXPECT_NE(korean.find(verb), std::string::npos) << verb;
  }
  // The two exit code texts must come last and in this order; anything appended to the help after
  // them fails here.
  EXPECT_TRUE(korean.ends_with(say(Language::Korean, Text::HelpExitCodes) + say(Language::Korean, Text::HelpStatusExit)));
}

// The texts of a run, with the names of the player's folders taken out.
std::string outsideFolders(std::string text, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    // After an erase the search goes on from the same position, because the text behind the folder
    // has moved up into it. Folder names must not be empty: an empty one is found at every
    // position and erases nothing, so the loop would not end.
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
      text.erase(at, folder.size());
    }
  }
  return text;
}

// install, asked and answered no, then yes; restore from its backup; check;
// a usage error and a verb's help: each run says everything in its one
// language.
TEST_F(Cli, InstallAndRestoreSpeakKoreanInAKoreanRunAndEnglishInAnEnglishOne) {
  for (Language language : {Language::Korean, Language::English}) {
    SCOPED_TRACE(std::string(languageCode(language)));
    // run() copies language_ into the Console it builds, so it has to be set before the first run
    // of the pass.
    language_ = language;
    const bool korean = language == Language::Korean;
    // false is a terminal that answers no, which differs from passing no answer at all: the
    // question is asked and recorded before the refusal.
    Ran no = run({"install", modRoot_}, false);
    EXPECT_EQ(no.exit, kExitRefused);
    ASSERT_EQ(no.questions.size(), 1u);
    // The command was given the mod's folder, but the question must name the data folder inside
    // it, the one that is really written to.
    EXPECT_EQ(no.questions[0], korean ? app::planConfirmation(dataRoot_) : planQuestion(language, dataRoot_));
    EXPECT_NE(no.out.find((korean ? "대상: " : "target: ") + dataRoot_ + "\n"), std::string::npos) << no.out;
    EXPECT_NE(no.out.find(korean ? "\n쓰기  " : "\nwrite  "), std::string::npos) << no.out;
    EXPECT_EQ(no.err, korean ? "[FAIL] 설치를 취소했습니다. 아무것도 바꾸지 않았습니다\n"
                             : "[FAIL] install cancelled; nothing was changed\n");

    Ran yes = run({"install", modRoot_}, true);
    // Stops here on failure, since backups().front() below needs at least one backup in the list.
    ASSERT_EQ(yes.exit, kExitDone) << yes.err;
    EXPECT_TRUE(yes.out.ends_with(korean ? "[OK] Vorn 발광 화살표 MPQ 스마트 병합 설치 완료\n"
                                         : "[OK] installed: the glowing arrows are merged into the mod\n"))
        << yes.out;
    // The list has the newest backup first. That matters in the second pass, when the store
    // already holds what the Korean pass left there.
    const std::string label = backups().front().Label;

    Ran restored = run({"restore", label, "--target", modRoot_}, true);
    ASSERT_EQ(restored.exit, kExitDone) << restored.err;
    EXPECT_EQ(restored.questions, std::vector<std::string>{korean ? app::restoreConfirmation()
                                                                  : restoreQuestion(language)});
    EXPECT_TRUE(restored.out.ends_with(korean ? "[OK] 백업 복구 완료\n" : "[OK] backup restored\n")) << restored.out;
    // An empty diff means the target is back to the tree read in SetUp. The English pass relies on
    // it too, as it installs into the same folder.
    EXPECT_EQ(treeDiff(before_, readTree(dataRoot_)), "");

    Ran checked = run({"check"});
    // The count comes from the data folder that SetUp copies out of the repository, so adding or
    // removing a fingerprinted file there means changing 31 in both languages.
    EXPECT_NE(checked.out.find(korean ? "지문: 파일 31개, sha256 " : "fingerprint: 31 files, sha256 "),
              std::string::npos)
        << checked.out;
    EXPECT_TRUE(checked.out.ends_with(korean ? "[OK] 설치 원본 검사 완료\n" : "[OK] installation source checked\n"));

    Ran usage = run({"instal", modRoot_});
    EXPECT_EQ(usage.exit, kExitUsage);
    EXPECT_EQ(usage.err, korean ? "[FAIL] 알 수 없는 동사: instal\n'vorn-arrow --help'를 참고하세요.\n"
                                : "[FAIL] unknown verb: instal\nTry 'vorn-arrow --help'.\n");
    Ran help = run({"install", "--help"});
    EXPECT_EQ(help.out, verbHelpText(language, "install"));

    if (korean) continue;
    // Not a Korean word anywhere in English but the names of the folders.
    for (const Ran* r : {&no, &yes, &restored, &checked, &usage, &help}) {
      // Questions go to the ask callback and are in neither out nor err, so they are added by hand
      // to be checked as well.
      std::string all = r->out + r->err;
      for (const auto& q : r->questions) all += q;
      // The data folder lies under modRoot_, so taking out modRoot_ removes the Korean part of its
      // path and leaves only an ASCII tail.
      const std::string rest = outsideFolders(all, {modRoot_, app_});
      EXPECT_TRUE(allAscii(rest)) << rest;
    }
  }
}

TEST_F(Cli, ProgressFollowsTheLanguage) {
  for (Language language : {Language::Korean, Language::English}) {
    std::vector<std::string> lines;
    // The members are filled by position: out, err, no terminal to ask on, the receiver of
    // progress lines, and the language. The fixture's run() sets no progress receiver, which is
    // why the Console is built here.
    Console console{[](std::string_view) {}, [](std::string_view) {}, {},
                    [&](std::string_view l) { lines.emplace_back(l); }, language};
    std::vector<std::string> args{"plan", modRoot_};
    ASSERT_EQ(runProgram(args, app_, console), kExitDone);
    // Each step is announced and then followed by an empty line. The whole list is compared, so a
    // repeated or missing report fails as well as a wrong word.
    const std::vector<std::string> expected =
        language == Language::Korean
            ? std::vector<std::string>{"설치 원본 해시 계산 중...", "", "병합 계획 준비 중...", ""}
            : std::vector<std::string>{"hashing the source...", "", "planning the merge...", ""};
    EXPECT_EQ(lines, expected);
  }
}

// A script reads the same fields and codes whatever the language; only the
// messages and the language named differ.
TEST_F(Cli, JsonFieldsAndCodesDoNotFollowTheLanguage) {
  // None of these runs installs or restores anything: a plan, a refusal, a label that is not in
  // the store and an unknown verb. The English and the Korean run therefore start from the same
  // state, without which their documents could differ for other reasons.
  const std::vector<std::vector<std::string>> runs = {
      {"plan", modRoot_},
      {"install", modRoot_},  // refused: no terminal to confirm on
      {"restore", "20000101_000000.000_BeforeInstall", "--target", modRoot_, "--yes"},
      {"instal"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    language_ = Language::English;
    Parsed english = json(args);
    language_ = Language::Korean;
    Parsed korean = json(args);
    EXPECT_EQ(english.text("language"), "en");
    EXPECT_EQ(korean.text("language"), "ko");
    // Checked before the messages are erased, since afterwards a message left untranslated could
    // no longer be noticed.
    EXPECT_NE(english.text("message"), korean.text("message"));
    // Pointers, so that the fields are erased from the two documents compared below and not from
    // copies.
    for (Parsed* p : {&english, &korean}) {
      asObject(p->doc)->erase("message");
      asObject(p->doc)->erase("language");
    }
    // Comparing the serialized text covers nested values and every remaining field, including ones
    // added later; a new field that holds translated words would fail here.
    EXPECT_EQ(*marshalJSON(english.doc), *marshalJSON(korean.doc));
  }
}

}  // namespace
