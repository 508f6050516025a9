// The fixed-layout writer: exact layout, byte stability across relaxed
// inputs, text escaping and the one way writing can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// The inputs here are meant to be readable, so a parse error fails the test at once and the null
// value returned only lets it run on.
Value parsed(std::string_view text) {
  auto v = parseJSONC(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v ? std::move(*v) : Value();
}

// For documents that must be writable. Tests that expect a refusal call marshalJSON themselves,
// since a failed write is recorded as a failure here.
std::string written(const Value& v) {
  auto out = marshalJSON(v);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
  return out ? *out : std::string();
}

// Members come out sorted by key and indented by two spaces per level, empty containers stay on
// one line, and the text ends with a newline. Numbers keep their own spelling: 1.0 is not
// shortened to 1, and -0.0 keeps its sign.
TEST(MarshalJSON, WritesTheFixedLayout) {
  Value doc = parsed(R"({"type": "Preset", "name": "x", "entities": [{"id": 9999996974,
      "components": [], "tags": {}, "ok": true, "gone": null, "scale": [1.0, -0.0]}], "empty": ""})");
  EXPECT_EQ(written(doc),
            "{\n"
            "  \"empty\": \"\",\n"
            "  \"entities\": [\n"
            "    {\n"
            "      \"components\": [],\n"
            "      \"gone\": null,\n"
            "      \"id\": 9999996974,\n"
            "      \"ok\": true,\n"
            "      \"scale\": [\n"
            "        1.0,\n"
            "        -0.0\n"
            "      ],\n"
            "      \"tags\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"name\": \"x\",\n"
            "  \"type\": \"Preset\"\n"
            "}\n");
}

TEST(MarshalJSON, WritesTopLevelScalarsAndEmptyContainers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null\n"},   {"false", "false\n"}, {"true", "true\n"}, {"3.2E-05", "3.2E-05\n"},
      {"\"a\"", "\"a\"\n"}, {"[]", "[]\n"},       {"{}", "{}\n"},     {"[[]]", "[\n  []\n]\n"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(written(parsed(input)), expected) << input;
  EXPECT_EQ(written(Value()), "null\n");
}

// The inputs differ in member order, spacing, byte order mark, comments, trailing commas and line
// ends. The fourth names "a" twice, first with 0 and then with 1.50, and the last one wins. The
// number is spelled 1.50 in each, because its spelling is kept and would show in the output.
TEST(MarshalJSON, GivesIdenticalBytesForInputsThatDifferOnlyInForm) {
  const std::vector<std::string> inputs = {
      R"({"b":[1,{"y":2,"x":"s"}],"a":1.50})",
      "{\n  \"a\": 1.50,\n  \"b\": [\n    1,\n    {\n      \"x\": \"s\",\n      \"y\": 2\n    }\n  ]\n}\n",
      "\xEF\xBB\xBF// preset\n{ \"a\" : 1.50 , /* list */ \"b\" : [ 1 , { \"y\" : 2 , \"x\" : \"s\" , } , ] , }",
      "{\"a\":0,\"b\":[1,{\"x\":\"s\",\"y\":2}],\"a\":1.50}",
      "{\r\n\t\"b\": [1, {\"x\": \"s\", \"y\": 2}], // trailing\r\n\t\"a\": 1.50\r\n}",
  };
  const std::string expected =
      "{\n  \"a\": 1.50,\n  \"b\": [\n    1,\n    {\n      \"x\": \"s\",\n      \"y\": 2\n    }\n  ]\n}\n";
  for (const std::string& input : inputs) {
    std::string out = written(parsed(input));
    EXPECT_EQ(out, expected) << input;
    EXPECT_EQ(written(parsed(out)), out) << "a second round changes nothing";
  }
}

TEST(MarshalJSON, EscapesTextInStringsAndKeys) {
  struct Case {
    const char* description;
    std::string text;
    std::string expected;  // the quoted form
  };
  // Some literals are split, as before "b" and "c", because a hex escape takes in every hex digit
  // that follows it. Invalid input is replaced byte by byte: the cut-off EA B0 gives two
  // replacements and the encoded surrogate ED A0 80 gives three.
  const std::vector<Case> cases = {
      {"plain ASCII, slash included", "a/b c", R"("a/b c")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes in lowercase hex", "\x01\x1f\x0b"s + '\0', R"("\u0001\u001f\u000b\u0000")"},
      {"DEL is written as it is", "\x7f", "\"\x7f\""},
      {"HTML-sensitive characters", "<a href=\"x\">&</a>",
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
      {"neighbours of the separators as they are", "\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"Korean and an emoji as they are", "\xEB\xB0\x9C\xEA\xB4\x91 \xF0\x9F\x98\x80",
       "\"\xEB\xB0\x9C\xEA\xB4\x91 \xF0\x9F\x98\x80\""},
      {"invalid bytes, one replacement each", "a\xFF\xFE" "b", R"("a\ufffd\ufffdb")"},
      {"cut-off sequence at the end", "a\xEA\xB0", R"("a\ufffd\ufffd")"},
      {"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"UTF-8 encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    // The value is made in code, so the bytes reach the writer without the reader repairing them
    // first. The same text then serves as a key, which must be escaped alike.
    EXPECT_EQ(written(Value::makeString(c.text)), c.expected + "\n") << c.description;
    Object obj;
    obj.set(c.text, Value());
    EXPECT_EQ(written(Value::makeObject(std::move(obj))), "{\n  " + c.expected + ": null\n}\n")
        << c.description << " (key)";
  }
}

TEST(MarshalJSON, WritesReaderRepairsAsReplacementCharacters) {
  Value doc = parsed("[\"\\udc00\", \"x\xFFy\", \"\\ud800\\ud800\\udc00\"]");
  EXPECT_EQ(written(doc), "[\n  \"\xEF\xBF\xBD\",\n  \"x\xEF\xBF\xBDy\",\n  \"\xEF\xBF\xBD\xF0\x90\x80\x80\"\n]\n");
}

// Pushing onto the list bypasses the sorting and replacing that set() does. The writer makes up
// for both: "a" moves to the front, and of the two "b" members the later one, 3, is kept.
TEST(MarshalJSON, SortsMembersThatWereAddedOutOfOrder) {
  Object obj;
  obj.members.push_back(Member{"b", Value::makeNumber("1")});
  obj.members.push_back(Member{"a", Value::makeNumber("2")});
  obj.members.push_back(Member{"b", Value::makeNumber("3")});
  EXPECT_EQ(written(Value::makeObject(std::move(obj))), "{\n  \"a\": 2,\n  \"b\": 3\n}\n");
}

// makeNumber takes any text, so the writer is where the grammar is enforced. The valid string
// before the bad number shows that an error gives no partial document, only the message.
TEST(MarshalJSON, RefusesANumberWhoseTextIsNoJSONNumber) {
  const std::vector<std::string> bad = {"", "abc", "01", "1.", ".5", "+1", "1e", "0x10", "1 ", "NaN"};
  for (const std::string& text : bad) {
    Array items;
    items.push_back(Value::makeString("ok"));
    items.push_back(Value::makeNumber(text));
    auto out = marshalJSON(Value::makeArray(std::move(items)));
    ASSERT_FALSE(out.has_value()) << text;
    EXPECT_EQ(out.error().message, "invalid number literal \"" + text + "\"");
  }
  EXPECT_EQ(written(Value::makeNumber("-0.5e+10")), "-0.5e+10\n");
}

// Handed over in pieces, the bytes are those of the whole document: the
// pieces stay near their size however a document falls across them (a text
// longer than one piece comes whole), and an error of the sink ends the
// writing with that error.
TEST(MarshalJSONTo, HandsOverTheBytesOfTheWholeDocumentInPieces) {
  std::string text = R"({"entities": [)";
  // Each item has a two-byte letter and angle brackets that grow to six bytes when escaped, so the
  // written text differs in length from the input. The comma after the last item leads on to the
  // long text added below.
  for (int i = 0; i < 30000; ++i) text += R"({"id": )" + std::to_string(i) + R"(, "name": "éntity <)" + std::to_string(i) + R"(>"},)";
  text += R"("a text longer than a piece: )" + std::string(3 << 20, 'x') + R"("], "z": 1.50})";
  const struct {
    const char* description;
    Value value;
  } cases[] = {
      {"a scalar", Value::makeNumber("1.50")},
      {"a small document", parsed(R"({"b": [true, null], "a": "<&>"})")},
      {"a document of several MB", parsed(text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    ASSERT_TRUE(marshalJSONTo(c.value, [&](std::string_view piece) -> Status {
      joined += piece;
      ++pieces;
      largest = std::max(largest, piece.size());
      return {};
    }));
    const std::string whole = written(c.value);
    // Compared inside EXPECT_TRUE so that a mismatch reports two sizes instead of printing
    // megabytes of text.
    EXPECT_TRUE(joined == whole) << joined.size() << " bytes against " << whole.size();
    if (whole.size() > (8u << 20)) {
      EXPECT_GT(pieces, 4u);
      EXPECT_LT(largest, (3u << 20) * 6 + 1024);
    }
  }

  int calls = 0;
  // The sink fails on its second call, which needs a document large enough to be handed over in
  // more than one piece. A count still at 2 afterwards shows that nothing more was handed over
  // after the error.
  auto refused = marshalJSONTo(cases[2].value, [&](std::string_view) -> Status {
    if (++calls == 2) return fail("no space left on device");
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no space left on device");
  EXPECT_EQ(calls, 2);

  Array items;
  items.push_back(Value::makeNumber("01"));
  // This sink accepts everything, so the error can only be the writer's own.
  auto bad = marshalJSONTo(Value::makeArray(std::move(items)), [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid number literal \"01\"");
}

// Under Wine the main thread has a 1 MB stack: a writer, copier or destructor
// that recursed per level would overflow long before 9000 levels.
TEST(DeepDocuments, AreParsedClonedWrittenAndDestroyedWithoutRecursion) {
  // Must stay even: each step of the loops below opens or closes two levels, an object and the
  // array inside it.
  constexpr size_t kDepth = 9000;  // levels: objects and arrays in turn
  std::string text;
  for (size_t i = 0; i < kDepth / 2; ++i) text += "{\"a\":[";
  text += "1";
  for (size_t i = 0; i < kDepth / 2; ++i) text += "]}";
  Value doc = parsed(text);

  Value copy = deepClone(doc);
  std::string out = written(copy);
  // Level d opens on a line indented by 2d spaces ("{" or "\"a\": [") and
  // closes on one indented alike.
  size_t expectedSize = 0;
  // Opening lines carry 2 characters for "{" and its newline, or 7 for "\"a\": [" and its newline;
  // closing lines carry 2. Level 1 thus adds 2 + 7 and 2 + 2, which is 13. With two levels the
  // whole is 4 + 13 + 6 = 23 characters; with 9000 it is 162058502.
  for (size_t d = 0; d < kDepth; ++d) {
    size_t opening = 2 * d + (d % 2 == 1 ? 7 : 2);
    size_t closing = 2 * d + 2;
    expectedSize += opening + closing;
  }
  expectedSize += 2 * kDepth + 2;  // the innermost "1"
  EXPECT_EQ(out.size(), expectedSize);
  EXPECT_EQ(out.substr(0, 16), "{\n  \"a\": [\n    {");
  EXPECT_EQ(out.substr(out.size() - 6), "  ]\n}\n");

  Array copies = deepCloneSlice(std::span<const Value>(&doc, 1));
  ASSERT_EQ(copies.size(), 1u);
  copy = std::move(copies[0]);  // the first deep copy is destroyed here
  // With the original gone as well, the walk below can succeed only if the remaining copy owns all
  // its levels.
  doc = Value();
  size_t depth = 0;
  // object() is null for an array, so the walk takes member "a" and the first item in turn and
  // counts one level per step until it reaches the number.
  for (const Value* v = &copy; v->kind() != Kind::Number; ++depth) {
    v = v->object() ? &member(*v, "a") : &(*v->array())[0];
  }
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
}  // namespace vorn
