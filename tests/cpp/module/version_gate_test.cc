/*
 * Checks python_version_compatible against a table of running-version strings, with one generated
 * test per row. The table accepts 3.14 when it is followed by a dot, a letter or nothing. It
 * refuses 3.140, other minors and majors, and the empty string, so a bare prefix test on "3.14"
 * would fail the 3.140 row.
 */
#include "module/version_gate.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace {

struct VersionCase {
  const char* running;
  bool accepted;
};

class VersionGate : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionGate, AcceptsOnlyTheCompiledMinorVersion) {
  EXPECT_EQ(ormixpy::python_version_compatible(GetParam().running), GetParam().accepted) << GetParam().running;
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionGate,
                         ::testing::Values(VersionCase{"3.14.0 (main, Oct  7 2025, 09:00:00) [GCC 15.2.0]", true},
                                           VersionCase{"3.14.2", true}, VersionCase{"3.14", true},
                                           VersionCase{"3.14a1", true}, VersionCase{"3.140", false},
                                           VersionCase{"3.13.1", false}, VersionCase{"3.1", false},
                                           VersionCase{"", false}, VersionCase{"2.14.0", false}),
                         [](const auto& info) {
                           // gtest needs every case name to be unique and made of letters, digits
                           // and underscores, and caseName has to give that for inputs such as the
                           // empty string and the long build banner.
                           return (info.param.accepted ? "accepts_" : "refuses_") +
                                  test_support::caseName(info.param.running);
                         });

}  // namespace
