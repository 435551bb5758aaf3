// The scanning pick against the whole parsed document, which it must agree with.
#include "agent/config/json_pick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::agent {
namespace {
using nlohmann::json;

// The pointers are checked one by one against a full parse of text.
struct PickCase {
  const char* name;
  const char* text;
  std::vector<std::string> pointers;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

// Each case runs against the same oracle, the whole parsed document.
class JsonPick : public testing::TestWithParam<PickCase> {};

// Each picked value is what the parsed document holds at the pointer, and nothing
// where it holds nothing.
TEST_P(JsonPick, AgreesWithTheParsedDocument) {
  const PickCase& c = GetParam();
  // The full parse is the reference that every picked value must match.
  const json document = json::parse(c.text);
  const auto picked = pickJsonValues(c.text, c.pointers);
  ASSERT_EQ(picked.size(), c.pointers.size());
  for (size_t i = 0; i < c.pointers.size(); ++i) {
    // json_pointer contains() returns false for a missing member, an index past the end, or a name
    // used on an array, so "absent" means the same here as in the pick.
    const json::json_pointer at(c.pointers[i]);
    const bool there = document.contains(at);
    ASSERT_EQ(picked[i].has_value(), there) << c.pointers[i];
    if (there) {
      EXPECT_EQ(*picked[i], document.at(at)) << c.pointers[i];
    }
  }
}

// Duplicate members test that a later member replaces an earlier one, even one kept whole. A name
// repeated at another depth must not match. The last case wants pointers below other wanted ones,
// so the pass after the scan is used; "/a/c/1/d~0~1" unescapes to the member d~/.
const PickCase kPickCases[] = {
    {"members_at_two_depths",
     R"({"id":{"custid":"c1","hwid":"h"},"log":{"level":"trace"}})",
     {"/id/custid", "/id/hwid", "/log/level", "/id/missing", "/nothing/here"}},
    {"kept_subtree_whole",
     R"({"conn":{"srvaddrlist":["a",{"x":[1,2,{"y":null}]},3.5,true,""],"z":1}})",
     {"/conn/srvaddrlist", "/conn/z"}},
    {"later_member_replaces_earlier",
     R"({"conn":{"srvaddrlist":["a"]},"conn":{"other":1},"v":"1","v":"2"})",
     {"/conn/srvaddrlist", "/conn/other", "/v"}},
    {"later_member_replaces_a_kept_container", R"({"a":{"b":[1,{"c":2}]},"a":{"b":"s"}})", {"/a/b", "/a/b/1/c"}},
    {"same_name_deeper_is_not_the_member",
     R"({"x":{"version":"deep"},"version":"top","list":[{"version":"in"}]})",
     {"/version"}},
    {"array_elements_by_index", R"({"a":[10,[20,21],{"k":30}]})", {"/a/0", "/a/1/1", "/a/2/k", "/a/3", "/a/k"}},
    {"array_holds_no_named_member", R"({"id":[{"custid":"no"}]})", {"/id/custid"}},
    {"scalar_where_an_object_is_wanted", R"({"id":"text","log":5})", {"/id/custid", "/log/level", "/id"}},
    {"escaped_pointer_tokens", R"({"a/b":{"c~d":1}})", {"/a~1b/c~0d"}},
    {"whole_document", R"([1,2])", {""}},
    {"deep_nesting_elsewhere", R"({"deep":[[[[[[[[[[{"version":1}]]]]]]]]]],"version":"v"})", {"/version"}},
    {"numbers_of_every_kind", R"({"n":[-1,18446744073709551615,1.5e300,0]})", {"/n"}},
    {"pointers_below_a_wanted_one",
     R"({"a":{"b":1,"c":[5,{"d~/":2}]},"e":3})",
     {"/a/c/1/d~0~1", "/a", "/a/b", "/a/x", "", "/e", "/a/c/1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, JsonPick, testing::ValuesIn(kPickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text that is no JSON fails with the library's own error and byte, as a parse does.
TEST(JsonPickErrors, NoJsonThrowsTheParseErrorAParseWould) {
  // Empty text, an unclosed object, trailing garbage, a trailing comma and an unclosed array: the
  // message, including its byte position, must equal json::parse's.
  for (const char* text : {"", "{", R"({"a":1} x)", R"({"a":[1,]})", "[1,2"}) {
    std::string expected;
    try {
      const json parsed = json::parse(text);
    } catch (const json::parse_error& e) {
      expected = e.what();
    }
    // Confirms that each text really fails a parse, so the comparison is meaningful.
    ASSERT_FALSE(expected.empty()) << text;
    try {
      const auto picked = pickJsonValues(text, {"/a"});
      ADD_FAILURE() << "no error for " << text;
    } catch (const json::parse_error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

struct BoundCase {
  const char* name;
  std::string text;
  std::vector<std::string> pointers;
  JsonScanBounds bounds;
  bool over;
};

// Past a bound the scan stops with JsonOverBound; up to it the values come.
TEST(JsonPickBounds, StopsPastTheBoundOnly) {
  // One array holding 1000 empty objects is 1001 values, so a bound of 1001 passes and 1000 fails.
  std::string many = "[";
  for (int i = 0; i < 1000; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  const BoundCase cases[] = {
      {"document_at_bound", many, {}, {.documentValues = 1001}, false},
      {"document_past_bound", many, {}, {.documentValues = 1000}, true},
      {"kept_at_bound", R"({"k":[1,2,3],"other":[1,2,3,4,5,6]})", {"/k"}, {.keptValues = 4}, false},
      {"kept_past_bound", R"({"k":[1,2,3],"other":[1]})", {"/k"}, {.keptValues = 3}, true},
      {"kept_nested_counts", R"({"k":[[[]]]})", {"/k"}, {.keptValues = 2}, true},
      {"kept_scalars_at_two_pointers", R"({"a":1,"b":2})", {"/a", "/b"}, {.keptValues = 1}, true},
      {"unkept_values_do_not_count", many, {"/x"}, {.keptValues = 0}, false},
      {"string_at_bound", R"({"k":"abcd","abcd":1})", {}, {.stringBytes = 4}, false},
      {"string_past_bound", R"({"x":[1,"abcde"]})", {}, {.stringBytes = 4}, true},
      {"member_name_past_bound", R"({"abcde":1})", {}, {.stringBytes = 4}, true},
      {"escapes_count_as_written", R"(["\u0041\""])", {}, {.stringBytes = 7}, true},
      {"escaped_quote_does_not_end_the_string", R"(["ab\"cd"])", {}, {.stringBytes = 5}, true},
      {"quotes_outside_strings_open_none", R"({"ab":"cd","ef":[]})", {}, {.stringBytes = 2}, false},
  };
  for (const BoundCase& c : cases) {
    bool over = false;
    try {
      const auto picked = pickJsonValues(c.text, c.pointers, c.bounds);
    } catch (const JsonOverBound&) {
      over = true;
    }
    EXPECT_EQ(over, c.over) << c.name;
  }
  // checkJsonDocumentSize keeps nothing: the 1001 values of many fail a bound of 1000, "abc" fails
  // a bound of 2, and a truncated text still gives parse_error.
  EXPECT_THROW(checkJsonDocumentSize(many, 1000, 10), JsonOverBound);
  EXPECT_NO_THROW(checkJsonDocumentSize(many, 1001, 10));
  EXPECT_THROW(checkJsonDocumentSize(R"(["abc"])", 10, 2), JsonOverBound);
  EXPECT_THROW(checkJsonDocumentSize("[1,", 1001, 10), json::parse_error);
}

}  // namespace
}  // namespace velmora::agent
