// How deeply an XML text nests its elements, found by a scan instead of a parse: the list's
// parser recurses once per level, so a document nested deeper than its stack can take must be
// turned away before it is parsed.
#pragma once

#include <cstddef>
#include <string>

namespace launcher_core {

// The deepest update list we accept; real lists nest four levels (list, section, entry, value).
constexpr size_t kMaxListNesting = 64;

// True when no element of text lies more than max_depth elements deep (the document element is
// at depth 1). Comments, CDATA sections, processing instructions and declarations are passed
// over where the list's parser (TinyXML) passes over them, and quoted attribute values only
// where it reads them as values, so markup hidden in them does not count. Where the scan and a
// parser could read a text differently the scan counts the deeper way: it may turn away a
// malformed document that a parser would reject anyway, never let through one nested too deep.
// Linear in the text's length, no recursion, no allocation.
bool NestingWithin(const std::string& text, size_t max_depth);

}  // namespace launcher_core
