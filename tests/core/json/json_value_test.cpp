// The value model: member lists, accessors, int64Of, moves and deep copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace vorn {
namespace {

// A text that does not parse marks the test as failed and yields a null value, so the caller goes
// on without touching a missing result.
Value parsed(std::string_view text) {
  auto v = parseJSONC(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v ? std::move(*v) : Value();
}

std::string written(const Value& v) { return marshalJSON(v).value_or("<error>"); }

// Only a number written as plain digits with an optional minus counts. A fraction or exponent
// gives 0 even where the value is whole, as with 1E3, and so does every other kind. Integers out
// of range stop at the nearest limit: 9223372036854775808 is one past the maximum and gives the
// maximum.
TEST(Int64Of, ReadsPlainIntegersOnly) {
  struct Case {
    const char* json;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {"9999996974", 9999996974},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
      {"184467440737095516160000", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999999999", std::numeric_limits<int64_t>::min()},
      {"1.5e3", 0},
      {"1998401101.0", 0},
      {"1E3", 0},
      {"\"12\"", 0},
      {"null", 0},
      {"true", 0},
      {"[12]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(int64Of(parsed(c.json)), c.expected) << c.json;
  EXPECT_EQ(int64Of(member(parsed("{}"), "id")), 0) << "a missing member";
}

// A wrong kind or a missing member is answered with a null pointer, an empty text or a Null value,
// so lookups can be chained without a check at each step.
TEST(Accessors, AnswerForTheRightKindOnly) {
  Value doc = parsed(R"({"list": [1], "map": {"k": "v"}, "s": "text", "n": 7})");
  EXPECT_NE(asObject(doc), nullptr);
  EXPECT_EQ(asArray(doc), nullptr);
  ASSERT_NE(asArray(member(doc, "list")), nullptr);
  EXPECT_EQ(asArray(member(doc, "list"))->size(), 1u);
  EXPECT_EQ(asArray(member(doc, "map")), nullptr);
  EXPECT_EQ(asObject(member(doc, "list")), nullptr);
  EXPECT_EQ(strOf(member(member(doc, "map"), "k")), "v");
  EXPECT_EQ(strOf(member(doc, "s")), "text");
  EXPECT_EQ(strOf(member(doc, "n")), "") << "a number has no string text";
  // text() gives the number as it was written, where strOf() answers for strings alone.
  EXPECT_EQ(member(doc, "n").text(), "7");
  EXPECT_EQ(member(doc, "missing").kind(), Kind::Null);
  EXPECT_EQ(member(member(doc, "s"), "k").kind(), Kind::Null) << "member of a non-object";
  EXPECT_EQ(Value::makeBool(true).text(), "");
}

// The members are set in the order b, a, c, and then b again. The last call replaces the value in
// place of adding a fourth member, and the list reads a, b, c.
TEST(Object, KeepsMembersSortedAndUnique) {
  Object obj;
  obj.set("b", Value::makeNumber("1"));
  obj.set("a", Value::makeNumber("2"));
  obj.set("c", Value::makeNumber("3"));
  obj.set("b", Value::makeString("x"));
  ASSERT_EQ(obj.members.size(), 3u);
  EXPECT_EQ(obj.members[0].key, "a");
  EXPECT_EQ(obj.members[1].key, "b");
  EXPECT_EQ(obj.members[2].key, "c");
  ASSERT_NE(obj.find("b"), nullptr);
  EXPECT_EQ(obj.find("b")->text(), "x");
  // "bb" sorts between "b" and "c", so a search that took the nearest place for a match would
  // answer wrongly here.
  EXPECT_EQ(obj.find("bb"), nullptr);
  EXPECT_TRUE(obj.erase("a"));
  EXPECT_FALSE(obj.erase("a"));
  EXPECT_EQ(written(Value::makeObject(std::move(obj))), "{\n  \"b\": \"x\",\n  \"c\": 3\n}\n");
}

TEST(Value, MovesLeaveNullAndMayTakeAChildOfTheTarget) {
  Value doc = parsed(R"([{"keep": [1, 2]}, "s"])");
  Value moved = std::move(doc);
  // Reading a moved-from value is part of the contract: it is Null, not merely unspecified.
  EXPECT_EQ(doc.kind(), Kind::Null);
  // Assigning a value its own descendant must not destroy the descendant
  // first.
  moved = std::move((*moved.array())[0]);
  EXPECT_EQ(written(moved), "{\n  \"keep\": [\n    1,\n    2\n  ]\n}\n");
  moved = std::move(*moved.object()->find("keep"));
  EXPECT_EQ(written(moved), "[\n  1,\n  2\n]\n");
}

TEST(DeepClone, CopiesShareNothingWithTheOriginal) {
  Value original = parsed(R"({"e": [{"id": 1, "c": [true, null, "s", 1.50]}], "x": {}})");
  // The written form serves as the snapshot: any change that leaked from the copy into the
  // original would alter these bytes.
  const std::string before = written(original);

  Value copy = deepClone(original);
  EXPECT_EQ(written(copy), before);
  (*copy.object()->find("e")->array())[0].object()->set("id", Value::makeNumber("2"));
  copy.object()->find("x")->object()->set("new", Value());
  EXPECT_EQ(written(original), before);

  const Array& entities = *member(original, "e").array();
  Array slice = deepCloneSlice(std::span<const Value>(entities));
  ASSERT_EQ(slice.size(), 1u);
  EXPECT_EQ(written(slice[0]), written(entities[0]));
  slice[0].object()->erase("c");
  EXPECT_NE(member(entities[0], "c").kind(), Kind::Null);

  // The pointers come from different places in the document and not in document order; the result
  // follows the order of the pointers.
  std::vector<const Value*> picked = {&member(original, "x"), &entities[0]};
  Array fromPointers = deepCloneSlice(std::span<const Value* const>(picked));
  ASSERT_EQ(fromPointers.size(), 2u);
  EXPECT_EQ(written(fromPointers[0]), "{}\n");
  EXPECT_EQ(written(fromPointers[1]), written(entities[0]));
  EXPECT_TRUE(deepCloneSlice(std::span<const Value>()).empty());
}

}  // namespace
}  // namespace vorn
