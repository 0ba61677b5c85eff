#include <gtest/gtest.h>

#include <string_view>

#include "base/report.hpp"

namespace {

struct ReportCase {
  std::string_view what;
  std::string_view file;
  std::string_view line;
};

class SeeReport : public testing::TestWithParam<ReportCase> {};

// The console lines that operators and the integration tests read, exactly.
TEST_P(SeeReport, NamesWhatFailedAndTheFileToLookIn) {
  EXPECT_EQ(base::see_report(GetParam().what, GetParam().file), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeeReport,
    testing::Values(
        ReportCase{"Error opening config", "config", "Error opening config, see: config\n"},
        ReportCase{"Error in reading RSS feed", "x/mux/commits", "Error in reading RSS feed, see: x/mux/commits\n"},
        ReportCase{"Error calling fortune(1)", "x/mux/fortunes", "Error calling fortune(1), see: x/mux/fortunes\n"},
        // Texts with a NUL or a comma pass through untouched.
        ReportCase{std::string_view("a\0b", 3), "x, y", std::string_view("a\0b, see: x, y\n", 15)}));

}  // namespace
