// XML text from outside (update lists, skin layouts) before TinyXML sees it: how deeply it
// nests its elements, found by a scan instead of a parse (the parser recurses once per level, so
// a document nested deeper than its stack can take must be turned away first), and a parse that
// keeps the parser's reads inside the text.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace kd_common {

// True when no element of text lies more than max_depth elements deep (the document element is
// at depth 1). Comments, CDATA sections, processing instructions and declarations are passed
// over where the list's parser (TinyXML) passes over them, and quoted attribute values only
// where it reads them as values, so markup hidden in them does not count. Where the scan and a
// parser could read a text differently the scan counts the deeper way: it may turn away a
// malformed document that a parser would reject anyway, never let through one nested too deep.
// Linear in the text's length, no recursion, no allocation.
bool NestingWithin(const std::string& text, size_t max_depth);

// doc->Parse of text as UTF-8 through a copy followed by zero bytes: TinyXML 2.6 steps over the
// terminating zero when a text ends inside a UTF-8 sequence (it takes the lead byte's length on
// trust) and compares entities a few bytes past it; the zeros keep those reads inside the copy,
// and the parse ends at the first of them.
void ParseXmlText(const std::string& text, TiXmlDocument* doc);

}  // namespace kd_common
