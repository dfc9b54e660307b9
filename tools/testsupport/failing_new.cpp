// Test support: a replacement for the nothrow operator new that refuses allocations of one chosen size.
#include "tools/testsupport/failing_new.h"

#include <atomic>
#include <new>

namespace {
std::atomic<std::size_t> g_refusedSize{0};
std::atomic<int> g_refused{0};

bool Refuse(std::size_t size) {
  const std::size_t refused = g_refusedSize.load();
  if (refused == 0 || size != refused) return false;
  g_refused.fetch_add(1);
  return true;
}
}  // namespace

namespace testsupport {
void RefuseNothrowNew(std::size_t size) {
  g_refused.store(0);
  g_refusedSize.store(size);
}
int RefusedNothrowNews() { return g_refused.load(); }
}  // namespace testsupport

// The memory comes from the ordinary operator new, so the ordinary delete (and a sanitizer) pairs with it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (Refuse(size)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (Refuse(size)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
