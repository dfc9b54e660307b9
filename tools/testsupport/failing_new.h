// Test support: the program's nothrow operator new, which a test can make refuse allocations of one size.
#pragma once

#include <cstddef>

namespace testsupport {

// From now on every nothrow allocation of exactly `size` bytes gives null; 0 lets all through again.
// Only programs linked with failing_new.cpp have this operator new.
void RefuseNothrowNew(std::size_t size);
// Allocations refused since the last call of RefuseNothrowNew.
int RefusedNothrowNews();

}  // namespace testsupport
