// Reading meeting records from a document already parsed in place, for the
// store's readers that go through many records with one parser (see
// meetings/record.h for the rules and common/strict_document.h for the
// parser).
//
//   auto parser = meetings::record_parser();
//   auto root = parser.load(dir / "meeting.json");
//   meetings::Meeting reused;                          // its lists and texts keep their storage
//   if (root && meetings::read_element_into(*root, reused)) ...
#pragma once

#include "common/result.h"
#include "common/strict_document.h"
#include "meetings/record.h"

namespace meetings {

// The parser for record texts: the readers below check every object they
// read for repeated keys (and the values they skip), so the parse need not.
inline common::strict_json::DocumentParser record_parser() {
  return common::strict_json::DocumentParser({.name_repeated_members = true},
                                             common::strict_json::Repeats::CheckedByReader);
}

template <typename R>
common::Result<R> read_element(common::strict_json::Element value);

// As read_element, into `record`, whose storage is reused; after a failure
// it holds a part of the value.
template <typename R>
common::Status read_element_into(common::strict_json::Element value, R& record);

}  // namespace meetings
