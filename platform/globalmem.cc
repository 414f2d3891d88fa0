/*
 * Keeps each block as a small header that points to separately allocated bytes. The handle is the
 * header's address, so GlobalReAlloc can move the bytes while callers keep the same handle. The
 * lock count and the count of live blocks are atomic, but bytes and size are plain fields, so
 * callers must not resize or free a block while another thread uses it.
 */
#include "platform/globalmem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vexa::platform {

struct GlobalBlock {
  unsigned char* bytes;
  size_t size;
  std::atomic<uint32_t> locks;
};

namespace {
std::atomic<size_t> g_alive{0};

// malloc(0) may give nullptr; keep one byte so that a 0-byte block has an
// address like any other.
unsigned char* AllocBytes(size_t bytes, bool zero) {
  size_t n = bytes ? bytes : 1;
  void* p = zero ? std::calloc(n, 1) : std::malloc(n);
  return static_cast<unsigned char*>(p);
}
}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
  auto* block = new (std::nothrow) GlobalBlock;
  if (!block) return nullptr;
  block->bytes = AllocBytes(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (!block->bytes) {
    // The header is useless without its bytes; it is freed before g_alive is raised, so a failed
    // call leaves the count unchanged.
    delete block;
    return nullptr;
  }
  block->size = bytes;
  block->locks.store(0);
  g_alive.fetch_add(1);
  return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL block, size_t bytes, uint32_t flags) {
  if (!block) return nullptr;
  if (bytes == block->size) return block;
  if (bytes < block->size) {  // shrinking never moves
    block->size = bytes;
    return block;
  }
  // Checked only for growth: equal and smaller sizes have returned already, so they succeed on a
  // locked block and its address stays valid.
  if (block->locks.load() != 0) return nullptr;
  unsigned char* grown = AllocBytes(bytes, false);
  if (!grown) return nullptr;
  std::memcpy(grown, block->bytes, block->size);
  // Growing from 4 to 10 bytes copies 4 and clears the 6 from offset 4. Without the flag the added
  // bytes are indeterminate.
  if (flags & GMEM_ZEROINIT) std::memset(grown + block->size, 0, bytes - block->size);
  std::free(block->bytes);
  block->bytes = grown;
  block->size = bytes;
  return block;
}

void* GlobalLock(HGLOBAL block) {
  if (!block) return nullptr;
  block->locks.fetch_add(1);
  return block->bytes;
}

bool GlobalUnlock(HGLOBAL block) {
  if (!block) return false;
  uint32_t n = block->locks.load();
  // A failed exchange reloads n, so the loop retries with the current count and stops at 0 instead
  // of wrapping. Afterwards n is the count before the drop: 2 returns true, 1 returns false.
  while (n != 0 && !block->locks.compare_exchange_weak(n, n - 1)) {
  }
  return n > 1;
}

size_t GlobalSize(HGLOBAL block) { return block ? block->size : 0; }

uint32_t GlobalLockCount(HGLOBAL block) { return block ? block->locks.load() : 0; }

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block) {
    std::free(block->bytes);
    delete block;
    g_alive.fetch_sub(1);
  }
  return nullptr;
}

size_t GlobalBlocksAlive() { return g_alive.load(); }

}  // namespace vexa::platform
