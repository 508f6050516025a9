// The reader's one walk (direct_reader.h) against the full way (stripping,
// then RapidJSON): whatever the walk takes must read to exactly the value the
// full way reads, on random relaxed texts with every corner the grammar has,
// whole and mutated. What it refuses the full way decides; enough of both
// must occur for the comparison to mean anything.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/direct_reader.h"
#include "core/json/json.h"

namespace vorn {
namespace {

// Makes random relaxed JSON texts. Every choice is drawn from the one generator, so a seed gives
// the same run of texts each time; adding or reordering a draw changes all the texts that follow.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string text = chance(20) ? "\xEF\xBB\xBF" : "";
    text += gap();
    value(text, 0);
    text += gap();
    return text;
  }

  // Makes one to three edits, each replacing a byte, inserting one, or erasing up to three. The
  // loop ends early once the text is empty, since there would be no position left to draw and the
  // modulo would divide by zero.
  std::string mutated(std::string text) {
    static const std::string alphabet = "{}[]\",:\\/*u0123456789.eE+-tfn \n\r\t\xc3\xa9\xff\xed\xa0\x80";
    for (int e = 1 + int(rng_() % 3); e > 0 && !text.empty(); --e) {
      const std::size_t at = rng_() % text.size();
      switch (rng_() % 3) {
        case 0: text[at] = alphabet[rng_() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[rng_() % alphabet.size()]); break;
        default: text.erase(at, 1 + rng_() % 3); break;
      }
    }
    return text;
  }

 private:
  // The draw is 0 to 99, so chance(20) holds for the draws 0 to 19.
  bool chance(int percent) { return int(rng_() % 100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[rng_() % from.size()];
  }

  // Three of the twelve entries are empty, so about a quarter of the gaps put nothing between two
  // tokens. The last entry ends its line comment with a bare carriage return, a corner on which
  // two readers could easily differ.
  std::string gap() {
    static const std::vector<std::string> gaps = {
        "", "", "", " ", "\n  ", "\t", "\r\n", "// line\n", "/* block */", "/**/", "/* two\nlines */ ", " // x\r",
    };
    return pick(gaps);
  }

  std::string string() {
    static const std::vector<std::string> pieces = {
        "a", "plain text", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u00e9", "\\uAC00", "\\u0000", "\\u2028",
        "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\uD800\\u0041", "\\ud800\\ud83d\\ude00", "\xEB\xB0\x9C",
        "\xFF", "\xED\xA0\x80", "\xEA\xB0", "//", "/*", "*/", "<&>", ",]}", "\\u12", "\\x", "\t",
        std::string(40, 'k'),
    };
    std::string s = "\"";
    for (int n = int(rng_() % 5); n > 0; --n) s += pick(pieces);
    return s + "\"";
  }

  // The last six entries break the JSON number grammar. The others are valid but sit at the edges:
  // exponents around 300, runs of 299 and 300 digits, and a value that underflows.
  std::string number() {
    static const std::vector<std::string> numbers = {
        "0", "-0", "1.50", "9999996974", "3.2E-05", "-1E+2", "1e299", "1e300", "1E+0300", "1e-400", "0.0",
        "123456789012345678901234567890", std::string(299, '9'), std::string(300, '9'), "2.5e0400", "-12.5e+1",
        "01", "1.", ".5", "1e", "-", "1e+",
    };
    return pick(numbers);
  }

  void value(std::string& text, int depth) {
    // From depth 5 on only kinds 0 to 3 are drawn, which are scalars and empty containers, so the
    // recursion ends there.
    const int kind = int(rng_() % (depth < 5 ? 7 : 4));
    switch (kind) {
      case 0: text += string(); return;
      case 1: text += number(); return;
      case 2: text += pick(std::vector<std::string>{"true", "false", "null", "tru", "nul"}); return;
      case 3: text += chance(50) ? "[]" : "{}"; return;
      case 4:
      case 5: {
        text += "[";
        for (int n = int(rng_() % 5), i = 0; i < n; ++i) {
          if (i > 0) text += gap() + "," + gap();
          value(text, depth + 1);
        }
        // The comma is drawn even when no item was written, so "[,]" occurs beside the ordinary
        // trailing comma.
        if (chance(20)) text += gap() + ",";
        text += gap() + "]";
        return;
      }
      default: {
        // "a" stands here twice and once more spelled with an escape, so duplicate members are
        // frequent and some show only after the escape is decoded.
        static const std::vector<std::string> keys = {"\"a\"", "\"b\"", "\"a\"", "\"\\u0061\"", "\"k\xFF\"",
                                                      "\"\\udc00\"", "\"id\"", "\"\""};
        text += "{";
        for (int n = int(rng_() % 5), i = 0; i < n; ++i) {
          if (i > 0) text += gap() + "," + gap();
          text += pick(keys) + gap() + ":" + gap();
          value(text, depth + 1);
        }
        if (chance(20)) text += gap() + ",";
        text += gap() + "}";
        return;
      }
    }
  }

  std::mt19937 rng_;
};

std::string written(const Value& v) {
  auto out = marshalJSON(v);
  return out ? *out : "(unwritable: " + out.error().message + ")";
}

// Even rounds use whole texts, odd rounds mutated ones. A refusal by the direct walk is never a
// failure in itself; a text it takes must be accepted by the full way and written to the same
// bytes.
TEST(DirectReader, TakesOnlyWhatTheFullWayReadsAlike) {
  TextMaker maker(20260131);
  int taken = 0, leftToTheFullWay = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text = maker.document();
    if (round % 2) text = maker.mutated(std::move(text));

    ValueBuilder direct(nullptr);
    const bool read = readDirect(text, direct);
    // The check without building must give the same verdict as the walk that builds.
    ASSERT_EQ(checkDirect(text), read) << testing::PrintToString(text);
    auto full = parseJSONCFullWay(text);
    if (!read) {
      if (full) ++leftToTheFullWay;
      continue;
    }
    ++taken;
    ASSERT_TRUE(full.has_value()) << testing::PrintToString(text) << " refused by the full way: "
                                  << full.error().message;
    const std::string expected = written(*full);
    ASSERT_EQ(written(direct.root()), expected) << testing::PrintToString(text);
    // In a document's arena, with texts that view the input.
    JsonArena arena;
    // Declared after the arena so that it is destroyed first; the values it holds live in that
    // arena and may view the text.
    ValueBuilder inArena(&arena);
    ASSERT_TRUE(readDirect(text, inArena));
    ASSERT_EQ(written(inArena.root()), expected) << testing::PrintToString(text);
  }
  // Guards against a walk that refuses nearly everything and so passes without comparing. The
  // second count needs texts that only the full way accepts.
  EXPECT_GT(taken, 10000);
  EXPECT_GT(leftToTheFullWay, 500);
}

// A document's values are handed out for change like any others: what was
// changed is written with the checks of values made in code (order of
// members, number texts), and what it then holds is freed with it (the
// sanitizer run reports a leak otherwise).
TEST(DirectReader, ADocumentChangedAfterReadingIsWrittenAndFreedAsChanged) {
  const std::string text = R"({"b": {"list": [1, "s", {"z": 0, "y": [true]}]}, "a": "x"})";
  auto doc = parseDocumentOf(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  Value& b = *doc->root.object()->find("b");
  Array& list = *b.object()->find("list")->array();
  list[1] = Value::makeString(std::string(64, 'h'));
  Object& inner = *list[2].object();
  // Goes straight into the member list, past the sorted insertion of set(), so "c" lands last and
  // the writer has to bring it before "y" and "z".
  inner.members.push_back(Member{"c", Value::makeString("added out of order")});
  inner.find("y")->array()->push_back(Value::makeString(std::string(64, 'n')));
  EXPECT_EQ(*marshalJSON(doc->root),
            "{\n  \"a\": \"x\",\n  \"b\": {\n    \"list\": [\n      1,\n      \"" + std::string(64, 'h') +
                "\",\n      {\n        \"c\": \"added out of order\",\n        \"y\": [\n          true,\n"
                "          \"" + std::string(64, 'n') + "\"\n        ],\n        \"z\": 0\n      }\n    ]\n  }\n}\n");

  // Making the number does not check its text; the refusal comes when the document is written.
  list.push_back(Value::makeNumber("01"));
  auto refused = marshalJSON(doc->root);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid number literal \"01\"");
}

}  // namespace
}  // namespace vorn
