#include "runtime/tensor.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace face_roi {

namespace {

constexpr size_t kBufferAlign = 64;

// Bytes for `count` elements of a slot; false when it overflows or exceeds kMaxTensorBufferBytes, a
// shape no network of this engine comes near, which is refused as a size error before allocating.
bool bufferBytes(int slot, uint64_t count, size_t* bytes) {
  const size_t elem = dataTypeSize(slot);
  if (elem == 0) return false;
  uint64_t total;
  if (__builtin_mul_overflow(count, static_cast<uint64_t>(elem), &total)) return false;
  if (total > kMaxTensorBufferBytes) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

void* allocateElements(int slot, uint64_t count) {
  size_t bytes;
  if (!bufferBytes(slot, count, &bytes)) return nullptr;
  return alignedCalloc(bytes, kBufferAlign, -1);
}

bool validSlot(int slot) { return slot >= 0 && slot < kDataTypeCount; }

// Product of four dims in 64 bits; -1 for a negative dim or an overflow.
int64_t product64(const int32_t d[4]) {
  int64_t count = 1;
  for (int a = 0; a < 4; ++a) {
    if (d[a] < 0 || __builtin_mul_overflow(count, static_cast<int64_t>(d[a]), &count)) return -1;
  }
  return count;
}

}  // namespace

size_t dataTypeSize(int slot) {
  static constexpr size_t kSizes[kDataTypeCount] = {4, 2, 1, 4, 4, 4};
  return validSlot(slot) ? kSizes[slot] : 0;
}

int slotForDataKind(int32_t dataKind) {
  switch (dataKind) {
    case kDataFp32:
    case kDataFp16:
    case kDataSlot3:
    case kDataSlot4:
    case kDataInt32:
      return dataKind;
    default:
      return kDataU8;
  }
}

void* alignedCalloc(size_t bytes, size_t align, int slack) {
  if (align == 0 || (align & (align - 1)) != 0) return nullptr;
  // The block may start up to align + 8 bytes into the allocation, so reserving the alignment on top of
  // the wanted slack keeps the slack inside it whatever the slack is.
  size_t extra;
  if (slack < 0) {
    if (__builtin_mul_overflow(align, static_cast<size_t>(2), &extra)) return nullptr;
  } else if (__builtin_add_overflow(align, static_cast<size_t>(slack), &extra)) {
    return nullptr;
  }
  size_t total;
  if (__builtin_add_overflow(bytes, extra, &total) || __builtin_add_overflow(total, sizeof(void*), &total))
    return nullptr;
  void* raw = std::calloc(1, total);
  if (raw == nullptr) return nullptr;
  const uintptr_t start = ((reinterpret_cast<uintptr_t>(raw) + sizeof(void*)) | (align - 1)) + 1;
  void* p = reinterpret_cast<void*>(start);
  std::memcpy(static_cast<char*>(p) - sizeof(void*), &raw, sizeof raw);
  return p;
}

void alignedFree(void* p) {
  if (p == nullptr) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof raw);
  std::free(raw);
}

Tensor::~Tensor() { releaseBuffers(); }

int32_t Tensor::dimsProduct(const int32_t d[4]) {
  const int64_t count = product64(d);
  if (count < 0 || count > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(count);
}

void Tensor::setDims(int32_t n, int32_t h, int32_t w, int32_t c) {
  dims[0] = n;
  dims[1] = h;
  dims[2] = w;
  dims[3] = c;
  size = dimsProduct(dims);
}

void Tensor::setDims(const int32_t d[4]) { setDims(d[0], d[1], d[2], d[3]); }

int64_t Tensor::elementCount() const {
  if (paddedCount != 0) {
    return paddedCount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? -1
               : static_cast<int64_t>(paddedCount);
  }
  return product64(dims);
}

bool Tensor::ownsBuffer(int slot) const {
  return validSlot(slot) && buffers[slot] != nullptr && !external[slot] && !sharedBuffer;
}

void* Tensor::allocateBuffer(int slot, uint64_t count) {
  if (!validSlot(slot)) return nullptr;
  void* fresh = allocateElements(slot, count);
  if (fresh == nullptr) return nullptr;
  if (ownsBuffer(slot)) alignedFree(buffers[slot]);
  buffers[slot] = fresh;
  external[slot] = false;
  bufferCounts[slot] = count;
  return fresh;
}

void* Tensor::ensureBuffer(int slot) {
  if (!validSlot(slot)) return nullptr;
  if (buffers[slot] != nullptr) return buffers[slot];
  const int64_t count = elementCount();
  if (count < 0) return nullptr;
  return allocateBuffer(slot, static_cast<uint64_t>(count));
}

void Tensor::setExternalBuffer(int slot, void* data, uint64_t count) {
  if (!validSlot(slot)) return;
  if (ownsBuffer(slot) && buffers[slot] != data) alignedFree(buffers[slot]);
  buffers[slot] = data;
  external[slot] = true;
  bufferCounts[slot] = count;
}

bool Tensor::bind(const TensorDef& def, uint8_t* base, bool isExternal) {
  // The model data is read-only; the tensor only ever reads through an external pointer.
  const void* data = base != nullptr ? static_cast<const void*>(base + def.offset) : def.data;
  setDims(def.dims);
  format = def.format;
  if (data == nullptr) return true;
  const int slot = slotForDataKind(def.dataType);
  if (ownsBuffer(slot)) alignedFree(buffers[slot]);
  buffers[slot] = const_cast<void*>(data);
  external[slot] = isExternal;
  const int64_t count = product64(dims);
  bufferCounts[slot] = count < 0 ? 0 : static_cast<uint64_t>(count);
  paddedCount = 0;
  return true;
}

namespace {

// Converts the whole buffer of one precision into the other. The copy never goes into memory the
// tensor does not own (model data is const) nor past either buffer: the source's known length bounds
// what is read, and a destination that is missing, borrowed or too short is replaced by an owned one.
template <typename Src, typename Dst>
bool syncPrecision(Tensor& t, int srcSlot, int dstSlot, void (*convert)(const Src*, Dst*, size_t)) {
  const Src* src = static_cast<const Src*>(t.buffers[srcSlot]);
  if (src == nullptr) return true;
  const int64_t signedCount = t.elementCount();
  if (signedCount < 0) return false;
  const uint64_t count = static_cast<uint64_t>(signedCount);
  uint64_t readable = count;
  if (t.bufferCounts[srcSlot] != 0 && t.bufferCounts[srcSlot] < readable) readable = t.bufferCounts[srcSlot];
  const bool dstUsable = t.buffers[dstSlot] != nullptr && !t.external[dstSlot] &&
                         (t.bufferCounts[dstSlot] == 0 || t.bufferCounts[dstSlot] >= count);
  if (!dstUsable && t.allocateBuffer(dstSlot, count) == nullptr) return false;
  Dst* dst = static_cast<Dst*>(t.buffers[dstSlot]);
  convert(src, dst, static_cast<size_t>(readable));
  if (readable < count) std::memset(dst + readable, 0, static_cast<size_t>(count - readable) * sizeof(Dst));
  return true;
}

template <typename T>
struct PackerFor;

template <>
struct PackerFor<float> {
  static constexpr auto kind0 = packBlocksKind0F32;
  static constexpr auto kind1 = packBlocksKind1F32;
};
template <>
struct PackerFor<uint16_t> {
  static constexpr auto kind0 = packBlocksKind0F16;
  static constexpr auto kind1 = packBlocksKind1F16;
};
template <>
struct PackerFor<uint8_t> {
  static constexpr auto kind0 = packBlocksKind0U8;
  static constexpr auto kind1 = packBlocksKind1U8;
};

// The typed accessors: the buffer of one slot in the requested layout, converted at most once.
template <typename T>
T* layoutAccessor(Tensor& t, int slot, TensorFormat wanted, bool alongChannels, bool padLastBlock,
                  bool roundChannelsTo4, const T* offsets) {
  if (wanted < 0 || wanted > kFormatDepthwiseWeights) return nullptr;
  T* current = static_cast<T*>(t.ensureBuffer(slot));
  if (current == nullptr) current = static_cast<T*>(t.ensureBuffer(slot));  // one retry, then give up
  if (current == nullptr) return nullptr;
  if (t.format == wanted && t.axisSwapped == alongChannels) return current;

  // Id 35 is a fixed order blocked by the whole of d0; the blocking flags do not apply to it.
  if (wanted == kFormatDepthwiseWeights) {
    alongChannels = padLastBlock = roundChannelsTo4 = false;
    if (t.format == wanted && !t.axisSwapped) return current;
  }
  // Only the plain layouts can be re-ordered. A tensor already blocked is refused rather than handed a
  // zero-filled buffer, which would silently lose its data.
  if (t.format != kFormatChannelsLast && t.format != kFormatChannelMajor) return nullptr;
  // Id 34 from the channel-major layout is the fixed order [d1][d3][d2][d0]; from layout 0 it is the
  // plain copy of its table row.
  const bool fixedOrder =
      wanted == kFormatDepthwiseWeights || (wanted == 34 && t.format == kFormatChannelMajor);
  if (fixedOrder) alongChannels = padLastBlock = roundChannelsTo4 = false;

  const int d0 = t.dims[0], d1 = t.dims[1], d2 = t.dims[2], d3 = t.dims[3];
  const int pack = fixedOrder ? (d0 > 0 ? d0 : 1) : kTensorFormats[wanted].pack;
  const int subpack = fixedOrder ? 1 : kTensorFormats[wanted].subpack;
  const int kind = fixedOrder ? kLayoutKindTaps : kTensorFormats[wanted].kind;

  // The copy reads the whole plain tensor: a source known to be shorter is refused.
  const int64_t plain = product64(t.dims);
  if (plain < 0) return nullptr;
  if (t.bufferCounts[slot] != 0 && t.bufferCounts[slot] < static_cast<uint64_t>(plain)) return nullptr;
  const int64_t count = blockedElementCount(t.dims, pack, alongChannels, roundChannelsTo4);
  if (count < 0) return nullptr;
  // A failed allocation is reported as null: handing back the old buffer would give data in the wrong
  // layout.
  T* fresh = static_cast<T*>(allocateElements(slot, static_cast<uint64_t>(count)));
  if (fresh == nullptr) fresh = static_cast<T*>(allocateElements(slot, static_cast<uint64_t>(count)));
  if (fresh == nullptr) return nullptr;

  const int elem = static_cast<int>(sizeof(T));
  if (t.format == kFormatChannelsLast) {
    if (fixedOrder) {
      transposeLayout(0, kAxisPermutations[4], elem, current, fresh, d0, d1, d2, d3, pack, false, false,
                      false);
    } else if (kind == kLayoutKindChannelMajor) {
      transposeLayout(0, kAxisPermutations[3], elem, current, fresh, d0, d1, d2, d3, pack, alongChannels,
                      padLastBlock, roundChannelsTo4);
    } else {
      packBlocksFromChannelsLast(kind, elem, current, fresh, d0, d1, d2, d3, pack, subpack, alongChannels,
                                 padLastBlock, roundChannelsTo4);
    }
  } else if (wanted == kFormatDepthwiseWeights) {
    transposeLayout(1, kAxisPermutations[0], elem, current, fresh, d0, d1, d2, d3, pack, false, false, false);
  } else if (wanted == 34) {
    transposeLayout(1, kAxisPermutations[1], elem, current, fresh, d0, d1, d2, d3, pack, false, false, false);
  } else if (kind == kLayoutKindChannelMajor) {
    transposeLayout(1, kAxisPermutations[4], elem, current, fresh, d0, d1, d2, d3, pack, alongChannels,
                    padLastBlock, roundChannelsTo4);
  } else {
    auto packer = kind == kLayoutKindTaps ? PackerFor<T>::kind0 : PackerFor<T>::kind1;
    packer(current, fresh, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock, roundChannelsTo4,
           offsets);
  }

  if (alongChannels) std::swap(t.dims[0], t.dims[3]);
  t.format = wanted;
  t.axisSwapped = alongChannels;
  t.paddedCount = static_cast<uint64_t>(count);
  // The old buffer goes only when the tensor owns it: model data and planned blocks stay untouched.
  if (t.ownsBuffer(slot)) alignedFree(t.buffers[slot]);
  t.buffers[slot] = fresh;
  t.external[slot] = false;
  t.bufferCounts[slot] = static_cast<uint64_t>(count);
  return fresh;
}

}  // namespace

bool Tensor::syncFp16FromFp32() {
  return syncPrecision<float, uint16_t>(*this, kDataFp32, kDataFp16, convertFp32ToFp16);
}

bool Tensor::syncFp32FromFp16() {
  return syncPrecision<uint16_t, float>(*this, kDataFp16, kDataFp32, convertFp16ToFp32);
}

void Tensor::releaseBuffers() {
  if (sharedBuffer) return;
  for (int slot = 0; slot < kDataTypeCount; ++slot) {
    if (buffers[slot] != nullptr && !external[slot]) {
      alignedFree(buffers[slot]);
      buffers[slot] = nullptr;
      bufferCounts[slot] = 0;
    }
  }
}

void Tensor::addConsumer(Layer* layer) { consumers.push_back(layer); }

float* Tensor::dataFp32(TensorFormat format, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const float* offsets) {
  return layoutAccessor<float>(*this, kDataFp32, format, alongChannels, padLastBlock, roundChannelsTo4,
                               offsets);
}

uint16_t* Tensor::dataFp16(TensorFormat format, bool alongChannels, bool padLastBlock,
                           bool roundChannelsTo4, const uint16_t* offsets) {
  return layoutAccessor<uint16_t>(*this, kDataFp16, format, alongChannels, padLastBlock, roundChannelsTo4,
                                  offsets);
}

uint8_t* Tensor::dataInt8(TensorFormat format, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                          const uint8_t* offsets) {
  return layoutAccessor<uint8_t>(*this, kDataU8, format, alongChannels, padLastBlock, roundChannelsTo4,
                                 offsets);
}

}  // namespace face_roi
