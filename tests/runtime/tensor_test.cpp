/*
 * Exercises the tensor type and its aligned allocator, mostly on who owns a buffer and how large
 * it must be. A slot may hold memory the tensor owns, memory marked external, or a pointer into
 * another tensor's block, and the tests drive binding, release, conversion and destruction through
 * each of these. Size tests use shapes whose products overflow or pass a limit, and expect a null
 * pointer. Several tests prove their point by touching memory afterwards, so a wrong free shows up
 * best under a memory checker.
 */
#include "runtime/tensor.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace face_roi {
namespace {

// Reads the pointer the allocator stores just in front of the aligned block, which is the address
// malloc returned. Valid only for pointers from alignedCalloc.
void* rawOf(void* p) {
  void* raw;
  std::memcpy(&raw, static_cast<char*>(p) - sizeof raw, sizeof raw);
  return raw;
}

bool allZero(const void* p, size_t bytes) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(AlignedCalloc, AlignmentSlackAndBadArguments) {
  // A slack of -1 means one alignment's worth, so even a block of 0 bytes has 64 readable zero
  // bytes.
  void* empty = alignedCalloc(0, 64, -1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(empty) % 64, 0u);
  EXPECT_TRUE(allZero(empty, 64));
  alignedFree(empty);

  // Alignments must be powers of two, which rules out 48 and 0.
  EXPECT_EQ(alignedCalloc(100, 48, -1), nullptr);
  EXPECT_EQ(alignedCalloc(100, 0, -1), nullptr);
  // Adding 64 bytes of slack to this size would wrap round to 47, and a tiny block would pass for
  // a huge one.
  EXPECT_EQ(alignedCalloc(std::numeric_limits<size_t>::max() - 16, 64, -1), nullptr);
  EXPECT_EQ(alignedCalloc(16, size_t{1} << 63, -1), nullptr);
  alignedFree(nullptr);
}

TEST(AlignedCalloc, BlockAndItsSlackLieInsideTheAllocation) {
  // Every slack, including 0 <= slack < alignment, must fit between the block's end and the end of
  // the underlying allocation, and be zero.
  for (size_t align : {8, 16, 64, 128}) {
    for (int slack : {-1, 0, 1, 7, 63, 64, 200}) {
      for (size_t bytes : {0, 1, 100, 4096}) {
        auto* p = static_cast<uint8_t*>(alignedCalloc(bytes, align, slack));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        auto* raw = static_cast<uint8_t*>(rawOf(p));
        EXPECT_NE(static_cast<void*>(raw), static_cast<void*>(p));
        // The stored raw pointer needs its own room between the start of the allocation and the
        // block.
        EXPECT_GE(p, raw + sizeof(void*));
        const size_t wanted = slack < 0 ? align : static_cast<size_t>(slack);
        // The gap in front, the block and its slack must together fit what malloc handed out. With
        // align 64, slack 7 and 100 bytes, the gap plus 107 bytes has to fit.
        EXPECT_LE(static_cast<size_t>(p - raw) + bytes + wanted, malloc_usable_size(raw))
            << "align " << align << " slack " << slack << " bytes " << bytes;
        EXPECT_TRUE(allZero(p, bytes + wanted));
        alignedFree(p);
      }
    }
  }
}

TensorDef record(const char* name, int32_t n, int32_t h, int32_t w, int32_t c, int32_t format, int32_t kind,
                 const void* data, uint64_t offset = 0) {
  return TensorDef{name, {n, h, w, c}, format, kind, data, offset};
}

TEST(Tensor, DefaultsMatchAFreshMapEntry) {
  TensorMap map;
  Tensor& t = map["x"];
  for (int a = 0; a < 4; ++a) EXPECT_EQ(t.dims[a], 0);
  EXPECT_EQ(t.size, 0);
  EXPECT_EQ(t.paddedCount, 0u);
  EXPECT_EQ(t.format, 0);
  EXPECT_TRUE(t.name.empty());
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(t.mean[c], 0.0f);
    EXPECT_EQ(t.scale[c], 1.0f);
  }
  for (int s = 0; s < kDataTypeCount; ++s) {
    EXPECT_EQ(t.buffers[s], nullptr);
    EXPECT_FALSE(t.external[s]);
  }
  EXPECT_FALSE(t.axisSwapped);
  EXPECT_EQ(t.producer, nullptr);
  EXPECT_TRUE(t.consumers.empty());
  EXPECT_FALSE(t.sharedBuffer);
}

TEST(TensorMap, FindsOrInsertsKeepsAddressesAndOrdersByBytes) {
  TensorMap map;
  Tensor* first = &map["b"];
  // A hundred insertions must not move an existing entry, because a Tensor pointer taken earlier
  // has to stay valid while the map grows.
  for (int i = 0; i < 100; ++i) map["t" + std::to_string(i)];
  EXPECT_EQ(&map["b"], first);
  map["B"];
  map["\xff"];
  map["a"];
  EXPECT_EQ(map.begin()->first, "B");
  // Sorting last shows that bytes compare as unsigned; as a signed char, 0xff would come before
  // the letters.
  EXPECT_EQ(map.rbegin()->first, "\xff");
  // The 100 numbered names plus b, B, 0xff and a; looking up b again added nothing.
  EXPECT_EQ(map.size(), 104u);
}

TEST(Tensor, AddConsumerKeepsOrderAndDuplicates) {
  Tensor t;
  // Made-up addresses are enough, since the list only stores and compares the pointers.
  auto* a = reinterpret_cast<Layer*>(0x10);
  auto* b = reinterpret_cast<Layer*>(0x20);
  t.addConsumer(a);
  t.addConsumer(b);
  t.addConsumer(a);
  EXPECT_EQ(t.consumers, (std::vector<Layer*>{a, b, a}));
}

TEST(TensorBind, DataKindChoosesTheSlot) {
  static const float f32[4] = {1, 2, 3, 4};
  struct Case {
    int32_t kind;
    int slot;
  };
  // Kinds 0 to 5 map to the slot of the same number; the others here, 6, 7 and -1, fall back to
  // slot 2.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 5}, Case{7, 2},
                 Case{-1, 2}, Case{6, 2}}) {
    Tensor t;
    ASSERT_TRUE(t.bind(record("w", 1, 1, 2, 2, 1, c.kind, f32), nullptr, true));
    for (int s = 0; s < kDataTypeCount; ++s) EXPECT_EQ(t.buffers[s], s == c.slot ? f32 : nullptr) << c.kind;
    EXPECT_TRUE(t.external[c.slot]);
    EXPECT_EQ(t.size, 4);
    EXPECT_EQ(t.format, 1);
  }
}

TEST(TensorBind, BaseAndOffsetAndRecordWithoutData) {
  static const uint8_t bytes[256] = {};
  Tensor t;
  // With no data pointer in the record, the address is the base plus the record's offset.
  t.bind(record("w", 1, 2, 3, 4, 1, 0, nullptr, 128), const_cast<uint8_t*>(bytes), true);
  EXPECT_EQ(t.buffers[0], bytes + 128);

  // A record without data changes only shape, format and size.
  t.paddedCount = 99;
  // Neither data nor base is given, so the buffer and its external flag stay from the first bind
  // while the size becomes 2 * 3 * 4 * 5 = 120.
  t.bind(record("w", 2, 3, 4, 5, 7, 0, nullptr), nullptr, false);
  EXPECT_EQ(t.buffers[0], bytes + 128);
  EXPECT_TRUE(t.external[0]);
  EXPECT_EQ(t.paddedCount, 99u);
  EXPECT_EQ(t.size, 120);
  EXPECT_EQ(t.format, 7);
  EXPECT_EQ(t.dims[3], 5);
}

TEST(TensorBind, RebindFreesOnlyOwnedBuffers) {
  static float model[4] = {1, 2, 3, 4};
  Tensor t;
  // An owned buffer is freed when replaced by a bound record.
  t.setDims(1, 1, 1, 4);
  ASSERT_NE(t.ensureBuffer(kDataFp32), nullptr);
  t.bind(record("w", 1, 1, 1, 4, 1, 0, model), nullptr, true);
  EXPECT_EQ(t.buffers[0], model);
  // An external buffer is left alone: the model data stays readable and unchanged.
  static float other[4] = {5, 6, 7, 8};
  t.bind(record("w", 1, 1, 1, 4, 1, 0, other), nullptr, true);
  // Reading the first array after it was replaced shows that its memory was neither freed nor
  // overwritten.
  EXPECT_EQ(model[0], 1.0f);
  EXPECT_EQ(t.buffers[0], other);
}

TEST(TensorBind, SharedTensorNeverFreesThePlannedBlock) {
  Tensor owner;
  owner.setDims(1, 1, 1, 64);
  auto* block = static_cast<float*>(owner.ensureBuffer(kDataFp32));
  ASSERT_NE(block, nullptr);
  // Non-zero contents: freeing a pointer inside the block would read these bytes as the raw pointer and
  // fault (or be reported), where zeros would make it a silent free(nullptr).
  for (int i = 0; i < 64; ++i) block[i] = 2.0f;
  static const float model[16] = {};
  {
    Tensor member;
    member.setDims(1, 1, 1, 16);
    // The flag marks the slots as parts of someone else's block, so neither bind nor the
    // destructor may free them.
    member.sharedBuffer = true;
    member.buffers[0] = block + 16;  // inside the owner's block, not freeable
    member.bind(record("m", 1, 1, 1, 16, 0, 0, model), nullptr, true);
    EXPECT_EQ(member.buffers[0], model);
    member.buffers[0] = block + 16;
    // bind marked the slot external. Clearing that leaves sharedBuffer as the only thing that
    // stops the destructor from freeing the pointer.
    member.external[0] = false;
  }  // destroying the member frees nothing either
  // Writes to the block after the member is gone; had it been freed, a memory checker would report
  // this.
  block[63] = 1.0f;  // still owned by owner
}

TEST(TensorRelease, HonoursExternalAndSharedFlags) {
  static float model[4] = {};
  Tensor t;
  t.setDims(1, 1, 1, 4);
  t.ensureBuffer(kDataFp16);
  t.setExternalBuffer(kDataFp32, model, 4);
  t.releaseBuffers();
  // The owned slot is freed and set to null, while the external one keeps its pointer.
  EXPECT_EQ(t.buffers[kDataFp16], nullptr);
  EXPECT_EQ(t.buffers[kDataFp32], model);
  t.releaseBuffers();  // twice is harmless
  EXPECT_EQ(t.buffers[kDataFp32], model);

  Tensor owner;
  owner.setDims(1, 1, 1, 32);
  auto* block = static_cast<uint16_t*>(owner.ensureBuffer(kDataFp16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 32; ++i) block[i] = 0x4000;  // see SharedTensorNeverFreesThePlannedBlock
  Tensor shared;
  shared.sharedBuffer = true;
  shared.buffers[kDataFp16] = block + 16;
  shared.releaseBuffers();
  // A shared pointer is left in place, not cleared, because its block still belongs to the owner.
  EXPECT_EQ(shared.buffers[kDataFp16], block + 16);
  shared.buffers[kDataFp16] = nullptr;
}

TEST(TensorSizes, ProductsAreCheckedBeforeAllocating) {
  const int32_t huge[4] = {65536, 65536, 65536, 65536};
  // The product is 2^64, which wraps to 0 in 64 bits, so an unchecked multiplication would make
  // this shape look empty.
  EXPECT_EQ(Tensor::dimsProduct(huge), -1);
  const int32_t negative[4] = {1, -1, 4, 4};
  EXPECT_EQ(Tensor::dimsProduct(negative), -1);
  const int32_t fine[4] = {1, 128, 128, 3};
  EXPECT_EQ(Tensor::dimsProduct(fine), 49152);

  Tensor t;
  t.setDims(1 << 16, 1 << 16, 1 << 16, 1 << 14);  // 2^62 elements: fits 64 bits, not as bytes
  // size reports -1 when the count does not fit it, while elementCount still gives the exact
  // value.
  EXPECT_EQ(t.size, -1);
  EXPECT_EQ(t.elementCount(), int64_t{1} << 62);
  EXPECT_EQ(t.dataFp32(0, false, false, false), nullptr);
  EXPECT_EQ(t.dataFp16(0, false, false, false), nullptr);
  // At four bytes each, 2^62 elements make 2^64 bytes, which again wraps to 0, so the byte size
  // needs a check of its own.
  EXPECT_EQ(t.ensureBuffer(kDataFp32), nullptr);
  EXPECT_EQ(t.buffers[kDataFp32], nullptr);

  t.setDims(65536, 65536, 65536, 65536);  // overflows 64 bits
  EXPECT_EQ(t.elementCount(), -1);
  EXPECT_EQ(t.dataInt8(0, false, false, false), nullptr);
  t.setDims(1, -3, 4, 4);
  EXPECT_EQ(t.dataFp32(0, false, false, false), nullptr);
  EXPECT_EQ(t.allocateBuffer(kDataFp32, std::numeric_limits<uint64_t>::max() / 2), nullptr);

  // A byte size that fits 64 bits but passes the limit is refused as well, before any allocation.
  Tensor big;
  // Each request passes the limit by the least its element size allows: one float too many here,
  // one byte too many below.
  EXPECT_EQ(big.allocateBuffer(kDataFp32, kMaxTensorBufferBytes / 4 + 1), nullptr);
  EXPECT_EQ(big.allocateBuffer(kDataU8, kMaxTensorBufferBytes + 1), nullptr);
  big.setDims(1, 1 << 15, 1 << 15, 1 << 4);  // 2^34 elements: 2^36 bytes in fp32
  EXPECT_EQ(big.dataFp32(0, false, false, false), nullptr);
  EXPECT_EQ(big.buffers[kDataFp32], nullptr);
}

TEST(TensorSync, ConvertsThePaddedCount) {
  Tensor t;
  t.setDims(1, 1, 1, 40);
  // The padded count goes beyond the 40 real elements, and a conversion must carry those 8 extra
  // values too.
  t.paddedCount = 48;
  auto* f = static_cast<float*>(t.ensureBuffer(kDataFp32));
  for (int i = 0; i < 48; ++i) f[i] = static_cast<float>(i);
  ASSERT_TRUE(t.syncFp16FromFp32());
  auto* h = static_cast<uint16_t*>(t.buffers[kDataFp16]);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(t.external[kDataFp16]);
  // Half precision holds every whole number up to 2048 exactly, so these values can be compared
  // without a tolerance.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(fp16ToFp32(h[i]), static_cast<float>(i)) << i;
  EXPECT_EQ(t.format, 0);

  // Back again, into a fresh fp32 buffer after the first is released.
  for (int i = 0; i < 48; ++i) h[i] = fp32ToFp16RoundNearest(static_cast<float>(2 * i));
  ASSERT_TRUE(t.syncFp32FromFp16());
  // Reads through the pointer taken at the start, which works only if the sync wrote into the
  // buffer the tensor already owned.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(f[i], static_cast<float>(2 * i)) << "existing owned buffer reused";
}

TEST(TensorSync, NothingWithoutSource) {
  Tensor t;
  t.setDims(1, 1, 1, 8);
  // Having nothing to convert counts as success, and no buffer is created for it.
  EXPECT_TRUE(t.syncFp16FromFp32());
  EXPECT_TRUE(t.syncFp32FromFp16());
  EXPECT_EQ(t.buffers[kDataFp16], nullptr);
  EXPECT_EQ(t.buffers[kDataFp32], nullptr);
}

TEST(TensorSync, NeverWritesIntoExternalBuffers) {
  static const float model[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // These are not the half-precision forms of the floats above, so finding 0x4800 later proves
  // that the value was converted and not copied from here.
  static const uint16_t modelHalf[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x1234};
  Tensor t;
  t.bind(record("w", 1, 1, 1, 8, 0, 0, model), nullptr, true);
  t.bind(record("w", 1, 1, 1, 8, 0, 1, modelHalf), nullptr, true);
  // The read-only model tables would fault or be corrupted if written; the tensor takes an own copy.
  ASSERT_TRUE(t.syncFp16FromFp32());
  EXPECT_NE(t.buffers[kDataFp16], static_cast<const void*>(modelHalf));
  EXPECT_FALSE(t.external[kDataFp16]);
  EXPECT_EQ(modelHalf[0], 0x1111);
  EXPECT_EQ(static_cast<uint16_t*>(t.buffers[kDataFp16])[7], 0x4800);  // 8.0
  // The source is now the tensor's own fp16 copy, and the external fp32 table is again replaced in
  // its slot, not written.
  ASSERT_TRUE(t.syncFp32FromFp16());
  EXPECT_NE(t.buffers[kDataFp32], static_cast<const void*>(model));
  EXPECT_EQ(model[7], 8.0f);
  EXPECT_EQ(static_cast<float*>(t.buffers[kDataFp32])[7], 8.0f);
}

TEST(TensorSync, SizesTheCopyByBothBuffers) {
  // A tensor whose padded count (48) exceeds both its 40-value model data and its earlier 40-element
  // fp16 copy: the sync reads only the 40 values that exist, into a new buffer of 48, zero-filled.
  static float model[40];
  for (int i = 0; i < 40; ++i) model[i] = 1.0f;
  Tensor t;
  t.bind(record("b", 1, 1, 1, 40, 1, 0, model), nullptr, true);
  ASSERT_TRUE(t.syncFp16FromFp32());
  // Raising the count after the first sync leaves both buffers shorter than the tensor now claims
  // to be.
  t.paddedCount = 48;
  auto* small = static_cast<uint16_t*>(t.buffers[kDataFp16]);
  small[0] = 0x3c00;
  ASSERT_TRUE(t.syncFp16FromFp32());  // 40-element destination is too short for 48: replaced
  auto* h = static_cast<uint16_t*>(t.buffers[kDataFp16]);
  EXPECT_NE(h, small);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(h[i], i < 40 ? 0x3c00 : 0) << i;
}

TEST(TensorBuffers, AllocateEnsureAndBorrow) {
  Tensor t;
  t.setDims(1, 2, 2, 3);
  auto* p = static_cast<float*>(t.ensureBuffer(kDataFp32));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(t.ownsBuffer(kDataFp32));
  EXPECT_EQ(t.ensureBuffer(kDataFp32), p);
  // The 12 floats and the 64 bytes of slack behind them are all zero, so vector code may read a
  // little past the end.
  EXPECT_TRUE(allZero(p, 12 * sizeof(float) + 64));
  float borrowed[12];
  // Replaces the owned buffer, so p must not be used from here on.
  t.setExternalBuffer(kDataFp32, borrowed, 12);
  EXPECT_FALSE(t.ownsBuffer(kDataFp32));
  // The count is given by the caller and need not match the 12 elements of the shape. The borrowed
  // array lives on the stack and must not be freed when it is replaced.
  void* fresh = t.allocateBuffer(kDataFp32, 5);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(t.external[kDataFp32]);
  // Slots run from 0 to 5, so the indices on either side are refused with null before the arrays
  // are touched.
  EXPECT_EQ(t.ensureBuffer(-1), nullptr);
  EXPECT_EQ(t.ensureBuffer(6), nullptr);
  EXPECT_EQ(dataTypeSize(kDataFp16), 2u);
  EXPECT_EQ(dataTypeSize(kDataU8), 1u);
  EXPECT_EQ(dataTypeSize(kDataInt32), 4u);
}

}  // namespace
}  // namespace face_roi
