// Tensors, their buffers and the map that owns them.
//
// A tensor is a four-dimensional shape (n, h, w, c, channels last) with up to six typed buffers, one
// per DataType, plus links to the layer that writes it and the layers that read it.
//
// Ownership: buffer slot i is owned, and freed by the tensor, exactly when its pointer is non-null,
// external[i] is false and sharedBuffer is false. Owned buffers come from alignedCalloc(bytes, 64, -1).
// External buffers are borrowed (embedded model data, which is read-only and never written through
// the tensor; the detector's letterbox pixels; a Reshape output's view of its input). A tensor that
// the memory planner pointed into another tensor's block has sharedBuffer set and frees nothing, not
// even a buffer installed into it later (planned tensors are activations, read in layout 0 in the run
// precision, so nothing installs one in this system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/convert.h"
#include "runtime/model_records.h"
#include "runtime/tensor_format.h"

namespace face_roi {

class Layer;  // runtime/layer.h

// Index of a buffer slot, and the data kind of an embedded tensor record.
enum DataType : int32_t {
  kDataFp32 = 0,   // float
  kDataFp16 = 1,   // IEEE half as uint16_t
  kDataU8 = 2,     // uint8_t pixels
  kDataSlot3 = 3,  // no reader in the system (32-bit elements)
  kDataSlot4 = 4,  // no reader in the system (32-bit elements)
  kDataInt32 = 5,  // int32_t shape constants
};
constexpr int kDataTypeCount = 6;

// Largest buffer a tensor allocates (16 GiB): larger element counts are refused as size errors.
constexpr uint64_t kMaxTensorBufferBytes = uint64_t{1} << 34;

// Bytes per element of a buffer slot; 0 for an index outside 0..5.
size_t dataTypeSize(int slot);

// The buffer slot that receives a record of this data kind: 0, 1, 3, 4 and 5 their own slot, every
// other value the 8-bit slot.
int slotForDataKind(int32_t dataKind);

// Zeroed allocation whose start is a multiple of align (a power of two). Past the requested size lie
// at least align zeroed bytes when slack is negative (every caller passes align 64 and slack -1), else
// at least slack bytes; vector kernels that load a whole vector at a buffer's end rely on it. The raw
// pointer is kept in the 8 bytes before the block. Null for an alignment that is not a power of two, a
// size that overflows, or a failed allocation.
void* alignedCalloc(size_t bytes, size_t align, int slack);
// Releases a block from alignedCalloc; does nothing for null.
void alignedFree(void* p);

class Tensor {
 public:
  Tensor() = default;
  // Releases the owned buffers (as releaseBuffers does).
  ~Tensor();
  // Tensors own raw buffers and layers hold pointers to them: they stay where the map put them.
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // Takes shape, format and data from an embedded record. The data pointer is base + def.offset when
  // base is not null, else def.data; a record without data sets only dims, format and size. The data
  // goes into the slot of the record's data kind; an owned buffer there is freed first. Always true.
  bool bind(const TensorDef& def, uint8_t* base, bool external);

  // Bring the buffer of the other precision up to date with the whole current buffer (paddedCount
  // elements, or the product of the dims). Nothing happens without a source buffer. The destination is
  // never an external buffer: an external or too small destination is replaced by an owned one, so
  // model data stays untouched. The format is left as it is. False only when the dims are invalid
  // (negative, or a product past 64 bits) or the destination could not be allocated; the destination
  // is then left as it was.
  bool syncFp16FromFp32();
  bool syncFp32FromFp16();

  // Frees the owned buffers (nothing at all while sharedBuffer is set); external pointers stay.
  // Calling it twice is harmless.
  void releaseBuffers();

  // Appends to consumers, duplicates allowed.
  void addConsumer(Layer* layer);

  // The buffer of one precision in the requested layout, converted on the first call that asks for a
  // new layout and returned directly afterwards. A missing buffer is allocated zero-filled. An external
  // source (model data) is left untouched; the tensor owns the converted copy from then on. Every
  // caller passes false for alongChannels and padLastBlock; roundChannelsTo4 only with ids 11 and 12.
  // offsets (per output channel, subtracted while packing from layout 1) is null for every caller.
  // Null when memory could not be allocated, when the dims are invalid (negative, or a count beyond
  // kMaxTensorBufferBytes), for an id outside 0..35, and for a tensor already held in a blocked layout
  // that is asked for another one (only the plain layouts 0 and 1 are converted; the data is kept).
  float* dataFp32(TensorFormat format, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                  const float* offsets = nullptr);
  uint16_t* dataFp16(TensorFormat format, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                     const uint16_t* offsets = nullptr);
  uint8_t* dataInt8(TensorFormat format, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                    const uint8_t* offsets = nullptr);

  // --- helpers shared by the engine ---

  // Product of four dims as the 32-bit size field holds it; -1 when a dim is negative or the product
  // does not fit int32.
  static int32_t dimsProduct(const int32_t d[4]);
  // Sets dims and recomputes size.
  void setDims(int32_t n, int32_t h, int32_t w, int32_t c);
  void setDims(const int32_t d[4]);
  // Elements the buffers hold: paddedCount, or the product of the dims (64-bit) when it is 0; -1 when a
  // dim is negative or the product overflows.
  int64_t elementCount() const;
  // Whether the tensor frees slot i (see the ownership rules above).
  bool ownsBuffer(int slot) const;
  // Installs a fresh zero-filled owned buffer of `count` elements in a slot: frees the old one when
  // owned, clears the slot's external flag. Null (old buffer kept) when the size overflows, exceeds
  // kMaxTensorBufferBytes or the allocation fails.
  void* allocateBuffer(int slot, uint64_t count);
  // The slot's buffer, allocated zero-filled with elementCount() elements when missing. Null when it
  // cannot be allocated.
  void* ensureBuffer(int slot);
  // Borrows memory the tensor never frees (frees an owned buffer it replaces). count is the number of
  // elements the memory holds, 0 when not known.
  void setExternalBuffer(int slot, void* data, uint64_t count);

  // --- fields, in this order ---

  int32_t dims[4] = {0, 0, 0, 0};  // n, h, w, c (weights: O, KH, KW, I per group)
  int32_t size = 0;                // product of the dims, recomputed on every shape change
  uint64_t paddedCount = 0;        // element count after blocking; 0: the product of the dims
  TensorFormat format = 0;         // layout of the data now held
  std::string name;
  float mean[3] = {0.0f, 0.0f, 0.0f};   // subtracted from 8-bit input per channel
  float scale[3] = {1.0f, 1.0f, 1.0f};  // applied to 8-bit input after the mean
  void* buffers[kDataTypeCount] = {};
  bool axisSwapped = false;                  // layout flag compared by the accessors
  bool external[kDataTypeCount] = {};        // slot i is borrowed, never freed by the tensor
  Layer* producer = nullptr;                 // null for constants and the graph input
  std::vector<Layer*> consumers;             // readers, in link order
  bool sharedBuffer = false;                 // buffers point into another tensor's planned block
  // Elements each buffer holds, where the tensor knows it (0: unknown, taken to be elementCount()).
  // Lets the precision syncs size their copy by both ends.
  uint64_t bufferCounts[kDataTypeCount] = {};
};

// Tensors by name, ordered byte-wise. Node-based, so a tensor's address never changes while the map
// lives; operator[] finds the tensor or inserts a default one. Destroying the map releases every
// tensor's owned buffers.
class TensorMap : public std::map<std::string, Tensor> {
 public:
  using std::map<std::string, Tensor>::map;
};

}  // namespace face_roi

// Callers outside the namespace use the allocator by its plain name.
using face_roi::alignedCalloc;
using face_roi::alignedFree;
