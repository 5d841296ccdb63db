// A parameter table over rows too large to copy: gtest copies a parameter
// several times while it registers the tests, at every start of the test
// program, so a table whose rows hold hundreds of KiB runs over pointers to
// rows made once.
//
//   const std::vector<Row>& all_rows() { static const std::vector<Row> made = rows(); return made; }
//   class Table : public ::testing::TestWithParam<const Row*> {};   // const Row& row = *GetParam();
//   INSTANTIATE_TEST_SUITE_P(Rows, Table, ::testing::ValuesIn(testkit::row_pointers(all_rows())),
//                            [](const auto& info) { return info.param->name; });
#pragma once

#include <vector>

namespace testkit {

// Pointers to every row of `rows`, which must outlive the tests.
template <typename Row>
std::vector<const Row*> row_pointers(const std::vector<Row>& rows) {
  std::vector<const Row*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  return out;
}

}  // namespace testkit
