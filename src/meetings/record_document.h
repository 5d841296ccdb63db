// Reading meeting records from a document already parsed in place, for the
// store's readers that go through many records with one parser (see
// meetings/record.h for the rules and common/strict_document.h for the
// parser). A document for records must be parsed with
// `name_repeated_members` set.
#pragma once

#include "common/result.h"
#include "common/strict_document.h"
#include "meetings/record.h"

namespace meetings {

// The options every text reader of records parses with.
inline common::strict_json::ParseOptions record_parse_options() {
  return {.name_repeated_members = true};
}

template <typename R>
common::Result<R> read_element(common::strict_json::Element value);

}  // namespace meetings
