// The nesting scan that guards the list's parser: markup the parser skips is not counted, and
// nothing that the parser would descend into is missed.
#include "kd_common/xml_text.h"
#include "launcher_core/launcher_core.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kd_common {
namespace {

struct NestingCase {
  const char* what;
  std::string text;
  bool within_three;  // NestingWithin(text, 3)
};

class XmlNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(XmlNesting, CountsWhatTheParserDescendsInto) {
  EXPECT_EQ(NestingWithin(GetParam().text, 3), GetParam().within_three) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlNesting,
    ::testing::Values(
        NestingCase{"empty text", "", true},
        NestingCase{"three levels", "<a><b><c>x</c></b></a>", true},
        NestingCase{"an empty element below three", "<a><b><c><d/></c></b></a>", false},
        NestingCase{"four levels", "<a><b><c><d></d></c></b></a>", false},
        NestingCase{"siblings do not add up", "<a><b/><b></b><b x='1'/><b/><b/></a>", true},
        NestingCase{"declaration and doctype", "<?xml version=\"1.0\"?><!DOCTYPE a><a/>", true},
        NestingCase{"comment", "<a><!-- <b><c><d><e> --></a>", true},
        NestingCase{"CDATA", "<a><![CDATA[<b><c><d><e>]]></a>", true},
        NestingCase{"quoted values", "<a x=\"<b><c><d>\" y = '<e><f>'><b/></a>", true},
        NestingCase{"quote after a blank", "<a x= \"><b><c><d>\"/>", true},
        NestingCase{"end tags bring the depth down",
                    "<a><b><c></c></b><b><c></c></b><b><c></c></b></a>", true},
        // The parser reads a declaration's value in quotes, up to "?>": the scan stops at the
        // first '>' and counts what follows, so it may count more, never less.
        NestingCase{"'>' quoted in a declaration", "<?xml version=\"><a><b><c><d>\"?>", false},
        // An unquoted value runs to a blank or '>': "x/" is a value, the element stays open.
        NestingCase{"'/' in an unquoted value", "<a><b><c><d x=y/>", false},
        // A quote that follows no '=' opens no value: the parser stops at the first '>'.
        NestingCase{"quote without '='", "<a \"><b><c><d>\">", false},
        // '<' and a blank is an unknown node up to the first '>', whatever quotes it holds.
        NestingCase{"unknown node with quotes", "< x=\"><a><b><c><d>\">", false},
        NestingCase{"unclosed tag at the end", "<a><b><c><d", false},
        NestingCase{"unclosed comment hides the rest", "<a><!--<b><c><d>", true},
        NestingCase{"end tags above the root do not go below zero", "</a></a></a><a><b><c/></b></a>",
                    true},
        NestingCase{"non-ASCII element names count", "<\xe6\x96\x87><\xe6\x96\x87><b><c>", false}),
    [](const ::testing::TestParamInfo<NestingCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(XmlNestingBound, SixtyThousandLevelsAreRefusedAtTheBound) {
  std::string deep;
  for (int i = 0; i < 60000; ++i) deep += "<a>";
  EXPECT_FALSE(NestingWithin(deep, LauncherCoreWrapper::kMaxListNesting));
  std::string at_bound;
  for (size_t i = 0; i < LauncherCoreWrapper::kMaxListNesting; ++i) at_bound += "<a>";
  EXPECT_TRUE(NestingWithin(at_bound, LauncherCoreWrapper::kMaxListNesting));
  EXPECT_FALSE(NestingWithin(at_bound + "<a>", LauncherCoreWrapper::kMaxListNesting));
}

// The deepest element the parser built, that is, how deep it recursed: it links every element
// it starts, also when the document turns out malformed below it.
size_t ParsedDepth(const std::string& text) {
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  size_t deepest = 0;
  std::vector<std::pair<const TiXmlNode*, size_t>> pending = {{&doc, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
      if (child->ToElement()) pending.push_back({child, depth + 1});
  }
  return deepest;
}

// Documents put together from the pieces that could mislead a scan: whatever the scan lets
// through, the parser does not build deeper.
TEST(XmlNestingAgainstTheParser, NeverCountsLessThanTheParserDescends) {
  const char* const kPieces[] = {"<a>", "</a>", "<a/>", "<a ", "<!--", "-->", "<![CDATA[", "]]>",
                                 "<?", "<!", "\"", "'", "=", " ", ">", "/", "<", "x", "/>", "</"};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<size_t> piece(0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  int let_through = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += kPieces[piece(random)];
    if (!NestingWithin(text, 3)) continue;
    ++let_through;
    ASSERT_LE(ParsedDepth(text), 3u) << text;
  }
  EXPECT_GT(let_through, 1000);
}

}  // namespace
}  // namespace kd_common

namespace kd_common {
namespace {

// Texts that end inside a UTF-8 sequence or an entity: the parser would read past their end
// (ASan reports it) without the padding; with it they are ordinary malformed documents.
TEST(ParseXmlText, TextsCutInsideASequenceStayInsideTheirBytes) {
  const std::string cut[] = {"<a>\xE4", "<a>\xF0\x9F", "<a x='&am", "<a>&#x", "<\xE4",
                             "<a>&quo", "\xEF\xBB"};
  for (const std::string& text : cut) {
    // Exactly sized heap copies, so that a read past the end leaves the allocation.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    TiXmlDocument doc;
    ParseXmlText(std::string(exact.get(), text.size()), &doc);
    EXPECT_TRUE(doc.Error()) << text;
  }
  TiXmlDocument whole;
  ParseXmlText("<list><e n='\xE4\xB8\xAD'/></list>", &whole);
  ASSERT_FALSE(whole.Error());
  EXPECT_STREQ(whole.FirstChildElement("list")->FirstChildElement("e")->Attribute("n"),
               "\xE4\xB8\xAD");
}

}  // namespace
}  // namespace kd_common
