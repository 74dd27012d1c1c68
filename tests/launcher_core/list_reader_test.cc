// The in-place list reader against TinyXML, the parser lists were always read with: for every
// document both must refuse it or both must yield the same entries.
#include "launcher_core/list_reader.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>
#include <vector>

#include "kd_common/xml_text.h"

namespace {

using launcher_core::ListEntryText;
using launcher_core::ListReader;

// Both readers report the sections in this order, wherever they stand in the document, so their
// outputs can be compared as plain strings.
const std::vector<std::string> kSections = {"ZipFiles", "Product"};

// A missing child, an empty one and one that does not begin with text all come out as an empty
// string, because GetText looks at the first child node only. So <URL><x/>t</URL> gives nothing
// and <L>1<x/>2</L> gives "1". Of several children with the same name the first one counts.
std::string ChildText(const TiXmlElement& entry, const char* name) {
  const TiXmlElement* child = entry.FirstChildElement(name);
  const char* text = child ? child->GetText() : nullptr;
  return text ? std::string(text) : std::string();
}

// Every field keeps its place even when empty, so a value that slips into a neighbouring field
// shows up as a difference. An entry with N a, M AB, S 0f, URL u and L 1 becomes [a|AB|u|1||0f],
// the gap being the absent type.
std::string Describe(const ListEntryText& e) {
  return "[" + e.name + "|" + e.md5 + "|" + e.url + "|" + e.size + "|" + e.type + "|" +
         e.sha256 + "]";
}

// What a reader makes of text: "refused", or each section's entries.
std::string ByTinyXml(const std::string& text) {
  TiXmlDocument doc;
  kd_common::ParseXmlText(text, &doc);
  // A parse error and a document without a root element both count as refusal, and no partial
  // result of a broken document is used.
  const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
  if (root == nullptr) return "refused";
  std::string out;
  for (const std::string& section : kSections) {
    // The heading is written even for a missing section, so a readable document without lists
    // gives "ZipFiles:Product:" and cannot be mistaken for a refused one.
    out += section + ":";
    // Takes the first direct child of that name. A second section with the same name or one nested
    // deeper adds nothing.
    const TiXmlElement* list = root->FirstChildElement(section.c_str());
    if (list == nullptr) continue;
    // The element's own name is not checked: any child element of the section is an entry.
    for (const TiXmlElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement())
      out += Describe({ChildText(*e, "N"), ChildText(*e, "M"), ChildText(*e, "URL"),
                       ChildText(*e, "L"), ChildText(*e, "TP"), ChildText(*e, "S")});
  }
  return out;
}

// Builds the same string as ByTinyXml, headings included, so any difference between the two lies
// in the reading and not in the format.
std::string ByReader(const std::string& text) {
  ListReader reader;
  if (!reader.Open(text, kSections)) return "refused";
  std::string out;
  for (const std::string& section : kSections) {
    out += section + ":";
    size_t seen = 0;
    reader.ForEachEntry(section, [&](const ListEntryText& e) {
      out += Describe(e);
      ++seen;
    });
    // Ties EntryCount to the number of callbacks for each document the tests compare, random ones
    // included. It has to be an EXPECT, since ASSERT macros only compile in functions returning
    // void.
    EXPECT_EQ(seen, reader.EntryCount(section)) << text;
  }
  return out;
}

// The table holds no expected results: TinyXML's answer is the expectation, oddities and refusals
// included. A new case therefore needs only the document.
TEST(ListReader, ReadsWhatTinyXmlReads) {
  const char* cases[] = {
      // Plain lists, both sections, either order, one missing.
      "<u><ZipFiles><F><N>p.zip</N><M>AB</M><URL>http://h/p.zip</URL><L>10</L><TP>0</TP></F>"
      "</ZipFiles><Product><F><N>a.txt</N><M>CD</M><URL>u</URL><L>3</L></F></Product></u>",
      // A SHA-256 beside the MD5; a second one is not read.
      "<u><Product><F><N>a</N><M>AB</M><S>0f</S><S>ee</S><URL>u</URL><L>1</L></F></Product></u>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<u>\n <Product>\n  <F><N>a</N></F>\n"
      " </Product>\n <ZipFiles><F><N>z</N></F></ZipFiles>\n</u>\n",
      "<u><Product/><Product><F><N>second section ignored</N></F></Product></u>",
      "<u><X><Product><F><N>deeper</N></F></Product></X></u>",
      // White space: trimmed, condensed, byte-order marks.
      "\xEF\xBB\xBF<u><Product><F><N>  a \t\r\n b  </N><M>\n x \n</M></F></Product></u>",
      "<u><Product><F><N>\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b</N></F></Product></u>",
      "<u><Product><F><N>   </N><M/><URL></URL></F></Product></u>",
      // Entities: named, numeric, unknown, broken.
      "<u><Product><F><N>a&amp;b&lt;&gt;&quot;&apos;</N><M>&#65;&#x42;&#x263A;&#128512;</M>"
      "<URL>&foo;&amp</URL></F></Product></u>",
      "<u><Product><F><N>&#;x&#x;</N><M>&#xZZ;</M></F></Product></u>",
      "<u><Product><F><N>&#X41;</N></F></Product></u>",
      "<u><Product><F><N>&#4294967361;&#x7FFFFFFF;&#99999999999999999999;</N></F></Product></u>",
      "<u><Product><F><N>&#12</N><M>;</M></F></Product></u>",
      "<u><Product><F><N>&#32;</N><M>&#32;x</M></F></Product></u>",
      // First child decides the text.
      "<u><Product><F><N><!--c-->a</N><M><![CDATA[ <raw> &amp; ]]>tail</M><URL><x/>t</URL>"
      "<L>1<x/>2</L></F></Product></u>",
      "<u><Product><F><N/><N>later</N><M>m1</M><M>m2</M></F></Product></u>",
      // Attributes.
      "<u a='1' b=\"2\"><Product c=3><F d = 'x>y'><N e=\"&amp;\">n</N></F></Product></u>",
      "<u a='1' a='2'><Product/></u>",
      "<u a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a2=''><Product/></u>",
      "<u a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10=''><Product/></u>",
      "<u a=1/><Product/>",
      "<u a=b'c><Product/></u>",
      "<u a><Product/></u>",
      "<u a=/><Product/></u>",
      // Declarations, comments, unknown nodes, text outside.
      "<?XML version='1.0'?><!DOCTYPE u><!-- c --><u><Product><F><N>a</N></F></Product></u>tail",
      "<?xml version='1.0' <u><Product><F><N>a</N></F></Product></u>",
      "<?xml version='1.0'",
      "<!-- unterminated <u><Product/></u>",
      "<u><Product><F><N>a</N></F></Product></u><!-- open",
      "<u><Product><F><N>a</N></F></Product></u></v><w>",
      "<u><Product><F><N>a<?xml x?>b</N></F></Product></u>",
      "<u><Product><F><?pi?><N>a</N></F></Product></u>",
      "text first<u/>",
      "",
      "   ",
      "<!-- only -->",
      // Broken documents.
      "<u><Product><F><N>a</M></F></Product></u>",
      "<u><Product><F><N>a</N ></F ></Product  ></u>",
      "<u><Product><F><N>a</Nx></F></Product></u>",
      "<u><Product><F><N>a</N></F></Product>",
      "<u><Product><F><N>a",
      "<u><Product><F><N>a</N></F></Product></u",
      "<u/ ><Product/>",
      "<u><Product><F><N>a<![CDATA[x",
      "<u><Product><F><N>a</N></F></Product></u>\0<v>",
      // Multi-byte characters: announced lengths taken on trust, zeros inside.
      "<u><Product><F><N>\xE4\xB8\xAD\xE6\x96\x87</N><M>\xC3</M></F></Product></u>",
      "<u><Product><F><N>a\xE4</N></F></Product></u>",
      "<u><Product><F><N>a\xF0\0\0\0</N></F></Product></u>",
      "<u><Product><F><N>\xC0\xC1\xF5\xFF\x80</N></F></Product></u>",
      "<u><Product><F><N>a\xC1</N><M>b\xF5</M><URL>\xBF</URL></F></Product></u>",
      "<\xC3\xA9><Product><F><N>x</N></F></Product></\xC3\xA9>",
  };
  for (const char* c : cases) {
    // Sizes from the table, so that embedded zero bytes stay in the text.
    const std::string text(c, std::char_traits<char>::length(c));
    // The document is printed on failure because the cases have no names of their own.
    EXPECT_EQ(ByReader(text), ByTinyXml(text)) << "document: " << text;
  }
  const std::string with_zero("<u><Product><F><N>a\0b</N></F></Product></u>", 41);
  EXPECT_EQ(ByReader(with_zero), ByTinyXml(with_zero));
  const std::string zero_in_sequence("<u><Product><F><N>a\xE4\0<b</N></F></Product></u>", 43);
  EXPECT_EQ(ByReader(zero_in_sequence), ByTinyXml(zero_in_sequence));
}

// Random documents built from the pieces lists are made of and the pieces that break them,
// then cut and spliced: thousands of shapes no table would list.
std::string RandomDocument(std::mt19937& random) {
  // Mixes whole tags, halves of constructs and cut multi-byte characters, such as the first three
  // bytes of a four-byte one, so openings and endings rarely match.
  static const char* kPieces[] = {
      "<u>", "</u>", "<Product>", "</Product>", "<ZipFiles>", "</ZipFiles>", "<F>", "</F>",
      "<N>", "</N>", "<M>", "</M>", "<URL>", "</URL>", "<L>", "</L>", "<TP>", "</TP>", "<N/>",
      "<x a='1'>", "</x>", "<x a=1 b=\"2\"/>", "<!--c-->", "<!-- ", " -->", "<![CDATA[",
      "]]>", "<?xml version='1.0'?>", "<!DOCTYPE d>", "<?pi x?>", "&amp;", "&lt;", "&#65;",
      "&#x4E2D;", "&#;", "&bad;", "&", ";", "a.txt", "12", " ", "\n", "\t", "\xEF\xBB\xBF",
      "\xE4\xB8\xAD", "\xC3", "\xF0\x9F\x98", "<", ">", "/", "=", "'", "\"", "</ N>", "<N >",
      "</N >", "<_y>", "</_y>", "<1>", "</>", "<a a='1' a='2'>", "\0"};
  // The bounds are inclusive, hence the minus one; the count follows the table when pieces are
  // added.
  std::uniform_int_distribution<size_t> piece(0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
  // Zero is a possible count, so the empty document turns up as well.
  std::uniform_int_distribution<int> count(0, 40);
  std::string text;
  const int n = count(random);
  for (int i = 0; i < n; ++i) {
    const char* p = kPieces[piece(random)];
    // The piece "\0" looks like an empty C string, and appending it would add nothing. A piece
    // whose first byte is zero therefore goes in as a single zero byte.
    if (*p == 0) text.push_back('\0');
    else text += p;
  }
  return text;
}

// Well-formed lists with random texts in their fields: the common case, in volume.
std::string RandomList(std::mt19937& random) {
  // Texts that exercise trimming, condensing, entities, CDATA and a first child that is not text,
  // all inside well-formed elements.
  static const char* kTexts[] = {"a", " b ", "c  d", "&amp;", "&#x41;", "\xE4\xB8\xAD", "",
                                 "<![CDATA[ e ]]>", "<!--f-->g", "h<i/>", "&#32;", "x\\y/z"};
  std::uniform_int_distribution<size_t> text(0, sizeof(kTexts) / sizeof(kTexts[0]) - 1);
  // Serves for the entries of a section and the fields of an entry alike, so both empty sections
  // and empty entries occur.
  std::uniform_int_distribution<int> count(0, 6);
  // "Q" is a field ByTinyXml does not ask for, so its text must not turn up in the reader's
  // entries either.
  const char* kFields[] = {"N", "M", "URL", "L", "TP", "Q"};
  std::string doc = "<?xml version=\"1.0\"?>\n<update>";
  for (const char* section : {"ZipFiles", "Product"}) {
    doc += std::string("<") + section + ">";
    for (int e = count(random); e > 0; --e) {
      doc += "<File>";
      for (int f = count(random); f > 0; --f) {
        // Fields are drawn with repetition and in any order, which tests that the first of several
        // equal names wins. The draw runs from 0 to 6, so the remainder makes "N" twice as likely
        // as each other field.
        const char* field = kFields[static_cast<size_t>(count(random)) % 6];
        doc += std::string("<") + field + ">" + kTexts[text(random)] + "</" + field + ">";
      }
      doc += "</File>\n";
    }
    doc += std::string("</") + section + ">";
  }
  return doc + "</update>";
}

TEST(ListReader, AgreesWithTinyXmlOnRandomDocuments) {
  // The fixed seed gives the same documents on every run with the same standard library. All of
  // them come from one generator, so document i depends on the draws before it and cannot be made
  // on its own.
  std::mt19937 random(20261215);
  for (int i = 0; i < 20000; ++i) {
    // Even numbers give broken mixtures and odd numbers well-formed lists, 10000 of each.
    const std::string text = i % 2 == 0 ? RandomDocument(random) : RandomList(random);
    const std::string expected = ByTinyXml(text);
    // Stops at the first disagreement and prints its document, where an EXPECT could flood the
    // log.
    ASSERT_EQ(ByReader(text), expected) << "document " << i << ": " << text;
  }
}

TEST(ListReader, AnElementOfVeryManyAttributesIsReadInLinearTime) {
  // Quadratic work here would take minutes; a repeat at the end must still be found.
  std::string text = "<u";
  // Leaves the start tag open, so that the two calls below can finish it differently. Comparing
  // each name with all earlier ones would take about 20 billion comparisons.
  for (int i = 0; i < 200000; ++i) text += " a" + std::to_string(i) + "=''";
  ListReader reader;
  EXPECT_TRUE(reader.Open(text + "><Product/></u>", kSections));
  // a7 was already given near the start, so the reader has to remember all 200000 names to refuse
  // this one. The same reader object is opened a second time here.
  EXPECT_FALSE(reader.Open(text + " a7=''><Product/></u>", kSections));
}

TEST(ListReader, EntriesOfAnAbsentSectionAreNone) {
  ListReader reader;
  // Entries without a single field still count, hence two for Product.
  ASSERT_TRUE(reader.Open("<u><Product><F/><F/></Product></u>", kSections));
  EXPECT_EQ(reader.EntryCount("ZipFiles"), 0u);
  EXPECT_EQ(reader.EntryCount("Product"), 2u);
  // "Other" was not among the sections passed to Open, unlike "ZipFiles", which was asked for but
  // is absent from the document. Both count as zero.
  EXPECT_EQ(reader.EntryCount("Other"), 0u);
  int calls = 0;
  reader.ForEachEntry("ZipFiles", [&](const ListEntryText&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
