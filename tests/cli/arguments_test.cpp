/*
 * Feeds word lists to parseArguments and compares either the fields it fills in or the exact text
 * of its refusal. The help texts are then searched for the verbs, areas and exit codes, so that
 * they keep in step with the parser. Targets, backups and journals are made-up names, so these
 * tests rely on parsing not to look for them on disk. English is chosen wherever a message is
 * compared word for word.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace vorn;
using namespace vorn::cli;

TEST(Arguments, ParsesEveryVerbWithItsSwitches) {
  struct Case {
    const char* description;
    std::vector<std::string> args;
    Verb verb;
    std::string target, backup;
    bool yes, json;
    // One flag per entry of kAreas, in the same order, true where the area stays on. Switching off
    // act1-catacombs and act5-worldstone gives {false, true, true, true, false}, the first and the
    // last. A new area needs a longer array here.
    std::array<bool, 5> on;
    // Empty when the switch was not given.
    std::optional<std::string> source, store;
  };
  const std::array<bool, 5> all{true, true, true, true, true};
  // A value may be the next word or follow an equals sign, and switches may stand before or after
  // the operands. After "--" a word is an operand even if it starts with dashes. The operand of
  // restore is the backup, so its target comes through --target, while install and plan take the
  // target as the operand. With --help the target is left empty although one was typed.
  const Case cases[] = {
      {"check", {"check"}, Verb::Check, "", "", false, false, all, {}, {}},
      {"check elsewhere, json",
       {"check", "--source", "/p/data", "--store=/s", "--json"},
       Verb::Check, "", "", false, true, all, "/p/data", "/s"},
      {"plan with two areas off",
       {"plan", "My Mod", "--off", "act1-catacombs", "--off=act5-worldstone"},
       Verb::Plan, "My Mod", "", false, false, {false, true, true, true, false}, {}, {}},
      {"install, every area off, yes",
       {"install", "--off", "act1-catacombs", "--off", "act3-durance", "--off", "act4-river",
        "--off", "act5-halls", "--off", "act5-worldstone", "-y", "T"},
       Verb::Install, "T", "", true, false, {false, false, false, false, false}, {}, {}},
      {"a target that looks like a switch, after --",
       {"install", "--yes", "--", "--odd name"}, Verb::Install, "--odd name", "", true, false, all,
       {}, {}},
      {"backups of one target", {"backups", "--target", "T"}, Verb::Backups, "T", "", false, false,
       all, {}, {}},
      {"backups of all", {"backups"}, Verb::Backups, "", "", false, false, all, {}, {}},
      {"restore by label",
       {"restore", "20261214_091601.123_BeforeInstall", "--target", "T", "--yes"},
       Verb::Restore, "T", "20261214_091601.123_BeforeInstall", true, false, all, {}, {}},
      {"recover", {"recover", "--yes", "--json"}, Verb::Recover, "", "", true, true, all, {}, {}},
      {"help anywhere", {"install", "T", "--help"}, Verb::Help, "", "", false, false, all, {}, {}},
      {"status of one target", {"status", "T", "--json"}, Verb::Status, "T", "", false, true, all, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = parseArguments(c.args, Language::English);
    ASSERT_TRUE(got.has_value()) << c.description << ": " << got.error().message;
    EXPECT_EQ(got->verb, c.verb) << c.description;
    EXPECT_EQ(got->target, c.target) << c.description;
    EXPECT_EQ(got->backup, c.backup) << c.description;
    EXPECT_EQ(got->yes, c.yes) << c.description;
    EXPECT_EQ(got->json, c.json) << c.description;
    EXPECT_EQ(got->source, c.source) << c.description;
    EXPECT_EQ(got->store, c.store) << c.description;
    // The field of an area is a pointer to a member of the options, so one loop can read every
    // flag. The index ties the expected array to the order of kAreas.
    for (std::size_t i = 0; i < kAreas.size(); ++i) {
      EXPECT_EQ(got->options.*(kAreas[i].field), c.on[i]) << c.description << " " << kAreas[i].name;
    }
  }
}

TEST(Arguments, RefusesWhatIsNotUnderstoodWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A switch that is unknown (--force) is told apart from one that does not fit the verb (--yes
  // with plan). Whether it fits can depend on another switch: recover takes --yes but recover
  // --forget does not, and install takes --off but not together with --same. An empty inline value
  // counts as missing for --source=, while --wait= is refused as a wrong number.
  const Case cases[] = {
      {{}, "no verb given"},
      {{"instal", "T"}, "unknown verb: instal"},
      {{"install"}, "install needs a TARGET"},
      {{"plan"}, "plan needs a TARGET"},
      {{"install", "T", "U"}, "unexpected argument: U"},
      {{"check", "T"}, "unexpected argument: T"},
      {{"install", "T", "--force"}, "unknown switch: --force"},
      {{"install", "T", "--off", "act2-sewers"}, "unknown area: act2-sewers"},
      {{"install", "T", "--off"}, "--off needs a value"},
      {{"install", "T", "--source="}, "--source needs a value"},
      {{"install", "T", "--yes=no"}, "--yes takes no value"},
      {{"plan", "T", "--yes"}, "--yes does not apply to plan"},
      {{"check", "--off", "act4-river"}, "--off does not apply to check"},
      {{"install", "T", "--target", "U"}, "--target does not apply to install"},
      {{"restore", "--target", "T"}, "restore needs a BACKUP"},
      {{"restore", "B"}, "restore needs --target TARGET"},
      {{"install", "T", "--forget", "J"}, "--forget does not apply to install"},
      {{"recover", "--forget"}, "--forget needs a value"},
      {{"recover", "--forget", "J", "--yes"}, "--yes does not apply to recover --forget"},
      {{"plan", "T", "--wait"}, "--wait does not apply to plan"},
      {{"install", "T", "--wait=soon"}, "--wait takes a number of seconds: soon"},
      {{"install", "T", "--wait="}, "--wait takes a number of seconds: "},
      {{"status"}, "status needs a TARGET"},
      {{"status", "T", "--off", "act4-river"}, "--off does not apply to status"},
      {{"status", "T", "--yes"}, "--yes does not apply to status"},
      {{"plan", "T", "--same"}, "--same does not apply to plan"},
      {{"install", "T", "--same", "--off", "act4-river"}, "--off does not apply to install --same"},
  };
  for (const auto& c : cases) {
    auto got = parseArguments(c.args, Language::English);
    // An ASSERT, because the next line reads an error that is there only when parsing failed.
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(Arguments, SameTakesTheAreasFromTheTarget) {
  auto got = parseArguments(std::vector<std::string>{"install", "T", "--same", "--yes"}, Language::English);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The parser only records the flag here; that --same and --off exclude each other is checked
  // among the refusals above.
  EXPECT_TRUE(got->same);
  EXPECT_EQ(got->target, "T");
  auto plain = parseArguments(std::vector<std::string>{"install", "T"}, Language::English);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->same);
}

// --wait alone waits as long as it takes; its seconds are only ever inline,
// so the word after it stays an operand.
TEST(Arguments, WaitTakesItsSecondsInline) {
  const struct {
    std::vector<std::string> args;
    // No value means no limit, which is not the same as 0: --wait=0 also sets wait, but with zero
    // seconds.
    std::optional<int> seconds;
    std::string target;
  } cases[] = {
      {{"install", "--wait", "T"}, std::nullopt, "T"},
      {{"install", "T", "--wait=30"}, 30, "T"},
      {{"restore", "B", "--target", "T", "--wait=0"}, 0, "T"},
  };
  for (const auto& c : cases) {
    auto got = parseArguments(c.args, Language::English);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_TRUE(got->wait);
    EXPECT_EQ(got->waitSeconds, c.seconds);
    EXPECT_EQ(got->target, c.target);
  }
  // The seconds are empty for a bare --wait as well, so only the wait flag tells whether the
  // switch was given.
  EXPECT_FALSE(parseArguments(std::vector<std::string>{"recover"}, Language::English)->wait);
}

TEST(Arguments, ForgetTakesOneJournalOfRecover) {
  // Both spellings of the value, with --json in the second: unlike --yes, it goes together with
  // --forget.
  for (const auto& args : {std::vector<std::string>{"recover", "--forget", "a_b.json"},
                           std::vector<std::string>{"recover", "--json", "--forget=a_b.json"}}) {
    auto got = parseArguments(args, Language::English);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->verb, Verb::Recover);
    EXPECT_EQ(got->forget, "a_b.json");
  }
  // An empty forget is what keeps a plain recover apart from recover --forget.
  EXPECT_EQ(parseArguments(std::vector<std::string>{"recover"}, Language::English)->forget, std::nullopt);
}

TEST(Arguments, JsonIsSeenAlsoInWrongArgumentsButNotAsAnOperand) {
  // The raw words are searched, not a parsed result, so the wish for JSON is known even when
  // parsing fails, as it would here for the unknown verb.
  EXPECT_TRUE(asksForJson(std::vector<std::string>{"instal", "--json"}));
  EXPECT_FALSE(asksForJson(std::vector<std::string>{"install", "--", "--json"}));
  EXPECT_FALSE(asksForJson(std::vector<std::string>{"check"}));
}

// Help of one verb: "help VERB" or the verb with --help; "help" alone and
// --help without a verb are everyone's.
TEST(Arguments, HelpOfOneVerbOrOfAll) {
  const struct {
    std::vector<std::string> args;
    // Empty stands for the help of the whole program.
    std::string helpFor;
  } cases[] = {
      {{"help"}, ""},
      {{"--help"}, ""},
      {{"help", "install"}, "install"},
      {{"restore", "--help"}, "restore"},
      {{"plan", "T", "-h"}, "plan"},
  };
  for (const auto& c : cases) {
    auto got = parseArguments(c.args, Language::English);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->verb, Verb::Help);
    EXPECT_EQ(got->helpFor, c.helpFor) << c.args[0];
  }
  // A misspelt verb is refused and not answered with the general help.
  EXPECT_EQ(parseArguments(std::vector<std::string>{"help", "instal"}, Language::English).error().message, "unknown verb: instal");
  EXPECT_EQ(parseArguments(std::vector<std::string>{"help", "plan", "x"}, Language::English).error().message,
            "unexpected argument: x");

  // Each verb lists only the exit codes it can end with.
  const struct {
    std::string_view verb;
    bool changes;  // can roll back and hold a request to stop
  } verbs[] = {{"check", false}, {"plan", false}, {"install", true},
               {"backups", false}, {"restore", true}, {"recover", true}};
  // prune is checked apart from the loop because its text for code 0 has an addition in brackets,
  // so the "0 done, 1 refused" that the loop looks for does not occur in it.
  EXPECT_NE(verbHelpText(Language::English, "prune").find("Exit codes: 0 done (also when nothing was to go), 1 refused"),
            std::string::npos);
  for (const auto& [verb, changes] : verbs) {
    const std::string text = verbHelpText(Language::English, verb);
    const std::string v(verb);
    EXPECT_TRUE(text.starts_with("Usage: vorn-arrow " + v + " ")) << text;
    EXPECT_NE(text.find("Exit codes: 0 done, 1 refused"), std::string::npos) << v;
    EXPECT_NE(text.find("64 usage error."), std::string::npos) << v;
    // Two truth values are compared: the phrase must be present for a verb that changes the target
    // and absent for one that does not. A plain search for the phrase would miss a code listed
    // where it cannot occur.
    EXPECT_EQ(text.find("130 stopped on request") != std::string::npos, changes) << text;
    EXPECT_EQ(text.find("2 failed with the target") != std::string::npos, changes) << text;
    EXPECT_EQ(text.find("3 rollback failed") != std::string::npos, changes) << text;
    EXPECT_NE(text.find("\nExample:\n  vorn-arrow " + v), std::string::npos) << text;
    EXPECT_EQ(text.find("Verbs:"), std::string::npos) << "not the global help: " << v;
    // The same lines in Korean.
    const std::string ko = verbHelpText(Language::Korean, verb);
    // Only the number is looked for, since the words around it are in another language.
    EXPECT_EQ(ko.find("130") != std::string::npos, changes) << ko;
  }
  EXPECT_NE(verbHelpText(Language::English, "install").find("act4-river"), std::string::npos);
  // status tells the state of the target through its exit code, such as 5 where installing the
  // same areas would change something, so its line differs from the one the loop expects and it is
  // left out of that table.
  const std::string status = verbHelpText(Language::English, "status");
  EXPECT_TRUE(status.starts_with("Usage: vorn-arrow status TARGET")) << status;
  EXPECT_NE(status.find("Exit codes: 0 whole (or nothing installed), 5 installing the same areas\n"),
            std::string::npos) << status;
  EXPECT_NE(status.find("\nExample:\n  vorn-arrow status "), std::string::npos) << status;
  EXPECT_NE(verbHelpText(Language::English, "install").find("--same installs the areas `status` finds"), std::string::npos);
  EXPECT_NE(helpText(Language::English).find("  help [VERB] "), std::string::npos);
}

TEST(Arguments, VersionAnywhereBeforeTheOperands) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        std::vector<std::string>{"install", "T", "--version"},
                                        std::vector<std::string>{"--version", "--json"}}) {
    // --version wins over a verb that came before it, as in "install T --version", and --json
    // beside it is no error.
    auto got = parseArguments(args, Language::English);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->verb, Verb::Version) << args[0];
  }
  // After "--" it is a folder's name.
  auto operand = parseArguments(std::vector<std::string>{"plan", "--", "--version"}, Language::English);
  ASSERT_TRUE(operand.has_value()) << operand.error().message;
  EXPECT_EQ(operand->verb, Verb::Plan);
  EXPECT_EQ(operand->target, "--version");
  EXPECT_NE(helpText(Language::English).find("  --version "), std::string::npos);
}

TEST(Arguments, PruneAndInstallPruneTakeTheirSwitches) {
  auto all = parseArguments(std::vector<std::string>{"prune"}, Language::English);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(all->verb, Verb::Prune);
  // The number kept when --keep is not given.
  EXPECT_EQ(all->keep, 5u);
  // Nothing is switched on by default, and above all not yes: the consent has to be typed.
  EXPECT_FALSE(all->dryRun || all->unusable || all->yes);
  // All of prune's switches at once. The target comes through --target, because prune refuses a
  // bare operand, as the table below shows.
  auto one = parseArguments(std::vector<std::string>{"prune", "--target", "T", "--keep=3", "--dry-run",
                                                     "--unusable", "--yes", "--wait=5"},
                            Language::English);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  EXPECT_EQ(one->target, "T");
  EXPECT_EQ(one->keep, 3u);
  EXPECT_TRUE(one->dryRun && one->unusable && one->yes && one->wait);
  // --keep is accepted here only because --prune is there too; the same line without --prune is
  // among the refusals below. Its value is the next word this time, not inline.
  auto install = parseArguments(std::vector<std::string>{"install", "T", "--prune", "--keep", "2"}, Language::English);
  ASSERT_TRUE(install.has_value()) << install.error().message;
  EXPECT_TRUE(install->prune);
  EXPECT_EQ(install->keep, 2u);

  // --keep starts at 1, so a prune cannot be asked to leave no backup at all. 0 is refused in the
  // same words as something that is not a number, with the value quoted at the end.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"prune", "--keep", "0"}, "--keep takes a number of backups, 1 or more: 0"},
      {{"prune", "--keep", "x"}, "--keep takes a number of backups, 1 or more: x"},
      {{"prune", "T"}, "unexpected argument: T"},
      {{"install", "T", "--keep", "2"}, "--keep applies to install only with --prune"},
      {{"plan", "T", "--prune"}, "--prune does not apply to plan"},
      {{"backups", "--dry-run"}, "--dry-run does not apply to backups"},
      {{"install", "T", "--unusable"}, "--unusable does not apply to install"},
      {{"check", "--keep", "2"}, "--keep does not apply to check"},
  };
  for (const auto& c : refused) {
    auto got = parseArguments(c.args, Language::English);
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(Arguments, AnswersAreTakenInAnyLetterCase) {
  // White space around the answer is cut, so " yes\r" still counts. The rest must match as a
  // whole, which makes "ye" and "yess" a no. An empty answer is a no as well, so pressing Enter
  // alone does not agree to anything.
  const struct {
    std::string_view answer;
    bool yes;
  } cases[] = {
      {"y", true},    {"Y", true},   {"yes", true},  {"YES", true}, {"Yes", true}, {"예", true},
      {" yes\r", true}, {"n", false}, {"no", false}, {"", false},   {"yess", false}, {"아니오", false},
      {"ye", false},
  };
  // The brackets make empty answers and stray white space visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(isYes(c.answer), c.yes) << "[" << c.answer << "]";
}

TEST(Arguments, HelpNamesEveryAreaAndEveryExitCode) {
  const std::string help = helpText(Language::English);
  // The two spaces in front and the line break behind match an entry of the list, so a mention of
  // the area inside a sentence is not enough.
  for (const auto& a : kAreas) EXPECT_NE(help.find("  " + std::string(a.name) + "\n"), std::string::npos) << a.name;
  // Verbs that need an operand are searched for together with its name, so the help has to show
  // what they take.
  for (const char* verb : {"check", "plan TARGET", "install TARGET", "backups", "restore BACKUP", "recover",
                           "recover --forget JOURNAL", "install TARGET --same", "status TARGET"}) {
    EXPECT_NE(help.find(verb), std::string::npos) << verb;
  }
  // The text searched for contains a line break, so wrapping the help differently fails this test
  // even if the words stay the same.
  EXPECT_NE(help.find("0 done, 1 refused before any change, 2 failed with the target\n"
                      "as before (rolled back, or nothing had changed), 3 rollback failed"),
            std::string::npos);
  EXPECT_NE(help.find("status exits 5 when installing"), std::string::npos);
}

}  // namespace
