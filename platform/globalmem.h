// Movable global memory blocks: the system's GlobalAlloc family.
//
// A block is reached through a handle and carries its size. Locking gives the
// address of the block's bytes and counts the lock; unlocking drops the count.
// A re-allocation of an unlocked movable block may move its bytes; a locked
// block is never moved (the re-allocation fails instead, as on the system the
// code was written for). A packed device bitmap (image/bitmap/dib.h) lives in one
// block; so do the system's file buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::platform {

// Flags of GlobalAlloc and GlobalReAlloc.
inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;
inline constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// An opaque handle to one block; nullptr is no block.
struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

// A new block of bytes bytes (zero-filled with GMEM_ZEROINIT), or nullptr
// when the memory cannot be had. A block of 0 bytes is a valid block.
[[nodiscard]] HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);

// Resizes the block; the bytes kept keep their values and, with
// GMEM_ZEROINIT, bytes added are zero. Returns the handle (the same one), or
// nullptr when the memory cannot be had or the block is locked and would have
// to move; the block is then unchanged.
[[nodiscard]] HGLOBAL GlobalReAlloc(HGLOBAL block, size_t bytes, uint32_t flags);

// The address of the block's bytes, counting one lock; nullptr for no block.
void* GlobalLock(HGLOBAL block);

// Drops one lock. True while the block stays locked, false when the count
// reaches 0 (or was 0 already).
bool GlobalUnlock(HGLOBAL block);

// The block's size in bytes; 0 for no block.
size_t GlobalSize(HGLOBAL block);

// The number of locks the block holds.
uint32_t GlobalLockCount(HGLOBAL block);

// Frees the block (locked or not). Returns nullptr, as the system's call does
// on success.
HGLOBAL GlobalFree(HGLOBAL block);

// The number of blocks alive in the process (tests check for leaks with it).
size_t GlobalBlocksAlive();

}  // namespace vexa::platform
