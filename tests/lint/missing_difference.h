// A list of differences that names a test nobody wrote: the lint must refuse
// it (tests/CMakeLists.txt).
//
// - Something differs. Placement.NoSuchCase, tests/e2e test_no_such_case,
//   no_such_test.cpp.
#pragma once
