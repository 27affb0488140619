// The host SDK interfaces as the extension sees them: the counted reference, the host's frame
// description, the abstract host objects (extension control, filter control, frame factory, frame),
// the provider and filter interfaces the host calls, and the functions imported from the host library
// and from the OS clock.
//
// The host and the extension meet only through virtual calls, so the order of the virtual operations
// of every class below is the contract: each operation is annotated with its position in the virtual
// table (Itanium C++ ABI: one slot per operation in declaration order, two for a virtual destructor,
// complete then deleting). Positions that the extension never calls are filled with pure virtuals named
// `reservedN` (N = position); the host implements them as it likes. Do not reorder, insert or remove
// anything here without changing both sides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvora {

// ---------------------------------------------------------------------------------------------------
// Counted references
// ---------------------------------------------------------------------------------------------------

// Base of every object that crosses the boundary as a counted reference: positions 0 to 4.
class RefCountedInterface {
 public:
  virtual void addRef() = 0;            // 0
  virtual int32_t release() = 0;        // 1: 0 when this call dropped the last reference, else 1
  virtual bool hasOneRef() const = 0;   // 2
  virtual ~RefCountedInterface() = default;  // 3 (complete), 4 (deleting)
};

// A counted reference: exactly one pointer. Copying takes a reference, destruction drops one.
// Because the class has a non-trivial copy constructor and destructor, a function returning a Ref
// builds it in storage supplied by the caller (the ABI's indirect-result register), which is the
// host's convention for every operation that returns a counted reference. An empty Ref is null.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}  // NOLINT: an empty reference converts implicitly
  // Takes a new reference to p (count + 1).
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_ != nullptr) p_->addRef();
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U>
  Ref(const Ref<U>& other) noexcept : Ref(static_cast<T*>(other.get())) {}  // NOLINT: upcast
  ~Ref() {
    if (p_ != nullptr) p_->release();
  }

  // Takes a reference to the new object first, then drops the old one; assigning the object already
  // held changes nothing.
  Ref& operator=(const Ref& other) noexcept {
    reset(other.p_);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      T* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old != nullptr) old->release();
    }
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  void reset(T* p = nullptr) noexcept {
    if (p == p_) return;
    if (p != nullptr) p->addRef();
    T* old = p_;
    p_ = p;
    if (old != nullptr) old->release();
  }

  // Wraps a pointer whose reference the caller already owns (no addRef).
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up the held reference without dropping it.
  T* detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool empty() const noexcept { return p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const Ref<T>& a, const Ref<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const Ref<T>& a, const Ref<U>& b) {
  return a.get() != b.get();
}

// ---------------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------------

// The host's 136-byte frame description. The extension reads data, width and height, presets the four
// words of `presets` before every VideoFrame::fillFrameDesc, clears data and dataWord before passing a
// description to FrameFactory::create, and copies every other byte as it stands; their meaning is the
// host's.
struct FrameDesc {
  uint8_t hostBytes0[16];    // 0
  uint8_t* data;             // 16: the frame's contiguous I420 buffer (layout: i420Layout)
  int32_t dataWord;          // 24: 32-bit field following the data pointer
  uint8_t hostBytes1[68];    // 28
  int32_t width;             // 96: pixels
  int32_t height;            // 100: pixels
  uint8_t hostBytes2[4];     // 104
  int32_t presets[4];        // 108: the extension writes 2, 2, 2, 0 here before every fill
  uint8_t hostBytes3[12];    // 124
};
static_assert(sizeof(FrameDesc) == 136, "FrameDesc is the host's 136-byte record");
static_assert(offsetof(FrameDesc, data) == 16, "FrameDesc::data");
static_assert(offsetof(FrameDesc, dataWord) == 24, "FrameDesc::dataWord");
static_assert(offsetof(FrameDesc, width) == 96, "FrameDesc::width");
static_assert(offsetof(FrameDesc, height) == 100, "FrameDesc::height");
static_assert(offsetof(FrameDesc, presets) == 108, "FrameDesc::presets");

// The values the extension writes into FrameDesc::presets before every VideoFrame::fillFrameDesc.
constexpr int32_t kFrameDescPresets[4] = {2, 2, 2, 0};

// Where the planes of a frame of width w and height h lie in its buffer (64-bit arithmetic, integer
// division): Y is w x h with stride w at 0; U and V are (w/2) x (h/2) with stride w/2, U at w*h and V
// at w*h + (w*h)/4. For even sizes this is the usual packed I420 picture of w*h*3/2 bytes. A host
// frame's buffer holds at least `bytes` bytes.
struct I420Layout {
  uint64_t ySize;        // w * h
  int32_t chromaWidth;   // w / 2
  int32_t chromaHeight;  // h / 2
  uint64_t chromaSize;   // (w/2) * (h/2)
  uint64_t uOffset;      // w * h
  uint64_t vOffset;      // w * h + (w*h)/4
  uint64_t bytes;        // vOffset + chromaSize
};
inline I420Layout i420Layout(int32_t w, int32_t h) {
  I420Layout l{};
  if (w < 0 || h < 0) return l;
  l.ySize = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  l.chromaWidth = w / 2;
  l.chromaHeight = h / 2;
  l.chromaSize = static_cast<uint64_t>(l.chromaWidth) * static_cast<uint64_t>(l.chromaHeight);
  l.uOffset = l.ySize;
  l.vOffset = l.ySize + l.ySize / 4;
  l.bytes = l.vOffset + l.chromaSize;
  return l;
}

// A host frame (counted).
class VideoFrame : public RefCountedInterface {
 public:
  // Fills desc with the frame's buffer pointer, width and height (and the host's own bytes).
  virtual void fillFrameDesc(FrameDesc* desc) = 0;  // 5
};

// Makes host frames (counted).
class FrameFactory : public RefCountedInterface {
 public:
  // A new frame with the width, height and layout of desc. The extension passes a null options
  // pointer and count 1. Empty when the host cannot make one.
  virtual Ref<VideoFrame> create(const FrameDesc* desc, const void* options, int32_t count) = 0;  // 5
};

// ---------------------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------------------

// Report ids the filter sends through FilterControl::report.
constexpr int32_t kReportMode = 992;    // value: the filter's mode
constexpr int32_t kReportCostMs = 993;  // value: the frame's cost in whole milliseconds

// The host's control of one started filter (counted), handed to VideoFilter::start.
class FilterControl : public RefCountedInterface {
 public:
  virtual void reserved5() = 0;                                  // 5
  virtual Ref<FrameFactory> getFrameFactory() = 0;               // 6
  virtual void reserved7() = 0;                                  // 7
  virtual void log(int32_t level, const char* text) = 0;         // 8: the extension uses level 1
  virtual void reserved9() = 0;                                  // 9
  virtual void report(int32_t id, int32_t value) = 0;            // 10
};

class VideoFilterProvider;
class VideoFilter;

// The host's control of the extension, returned by getZelmoExtensionControl. Not counted: the host
// keeps it alive for as long as the library is loaded.
class ExtensionControl {
 public:
  virtual ~ExtensionControl() = default;                         // 0 (complete), 1 (deleting)
  virtual void reserved2() = 0;                                  // 2
  virtual void log(int32_t level, const char* text) = 0;         // 3: the extension uses level 1
  virtual void reserved4() = 0;                                  // 4
  // The host takes a reference of its own when it keeps the provider; the caller drops its reference
  // right after the call.
  virtual void registerProvider(const char* providerName,
                                const Ref<VideoFilterProvider>* provider) = 0;  // 5
};

// ---------------------------------------------------------------------------------------------------
// What the extension implements and the host calls
// ---------------------------------------------------------------------------------------------------

// One entry of VideoFilterProvider::enumerateFilters.
struct FilterEntry {
  int32_t kind;      // 1: video filter
  const char* name;  // static string
};

// The provider the extension registers (counted).
class VideoFilterProvider : public RefCountedInterface {
 public:
  // Stores the host's control (not counted); null clears it.
  virtual void setExtensionControl(ExtensionControl* control) = 0;           // 5
  // Writes the number of filters to *count and the entries to out (the extension has exactly one);
  // a null pointer is skipped, so enumerateFilters(nullptr, &n) asks for the count only.
  virtual void enumerateFilters(FilterEntry* out, int32_t* count) = 0;      // 6
  virtual Ref<RefCountedInterface> emptyCreatorA(const char* name) = 0;     // 7: always empty
  virtual Ref<VideoFilter> createVideoFilter(const char* name) = 0;         // 8: empty for unknown names
  virtual Ref<RefCountedInterface> emptyCreatorB(const char* name) = 0;     // 9: always empty
  virtual void ignoredProviderCall() = 0;                                   // 10: no effect
};

// The video filter (counted). The fixed replies answer host queries this filter has no use for.
class VideoFilter : public RefCountedInterface {
 public:
  virtual int32_t fixedReplyA() = 0;                                   // 5: 1
  virtual void ignoredCallA() = 0;                                     // 6
  virtual int32_t fixedReplyB() = 0;                                   // 7: 1
  // "mode" (decimal integer) or "configs" (JSON object); 0, or -1 for a null key or value, an empty
  // key or an unreadable mode.
  virtual int32_t setProperty(const char* key, const char* value) = 0;  // 8
  virtual int32_t fixedReplyC() = 0;                                   // 9: 0
  virtual int32_t fixedReplyD() = 0;                                   // 10: 1
  virtual void ignoredCallB() = 0;                                     // 11
  virtual int32_t fixedReplyE() = 0;                                   // 12: 1
  virtual int32_t fixedReplyF() = 0;                                   // 13: 1
  virtual void fixedPairReplyA(uint32_t* a, bool* b) = 0;              // 14: writes 0, false
  // Keeps the control (before the first frame); returns 0.
  virtual int32_t start(const Ref<FilterControl>& control) = 0;        // 15
  virtual int32_t fixedReplyG() = 0;                                   // 16: 0
  virtual void fixedPairReplyB(uint32_t* a, uint32_t* b) = 0;          // 17: writes 0, 1
  virtual int32_t fixedReplyH() = 0;                                   // 18: 1
  // Renders the effect into in's buffer in place and sets out = in. Results: see kProcess* in the
  // filter's header (0 done, 1 mode 0, 2 no frame, larger values: frame left untouched).
  virtual int32_t processFrame(const Ref<VideoFrame>& in, Ref<VideoFrame>& out) = 0;  // 19
  virtual int32_t fixedReplyI() = 0;                                   // 20: 0
};

// The provider's interface version, declared by the provider entry.
constexpr int32_t kProviderVersion[3] = {1, 0, 0};

}  // namespace halvora

// ---------------------------------------------------------------------------------------------------
// Imported functions (C linkage)
// ---------------------------------------------------------------------------------------------------
extern "C" {

// The entry the extension registers: called by the host when it wants the provider; it fetches the
// extension control and registers a provider through it.
typedef void (*ProviderEntryCallback)(void);

// From the host library: registers entry under providerName. The result is the host's (ignored).
int32_t registerProviderEntry(const char* providerName, ProviderEntryCallback entry);
// From the host library: declares the interface version (three int32) of providerName; result ignored.
int32_t declareProviderVersion(const char* providerName, const int32_t version[3]);
// From the host library: the host's extension control, or null.
halvora::ExtensionControl* getZelmoExtensionControl(void);

// From the OS clock layer: the current time in milliseconds.
uint64_t vupo_time_ms(void);

}  // extern "C"
