/*
 * Keeps the host's half of the extension interface. An extension's C calls fill a mutex-guarded
 * registry of entries and versions, which the host reads back through the find and declared
 * functions. The host hands out controls whose log lines and reports become HostEvents in an
 * EventLog, and a filter control leads on to a frame factory and from there to I420 frames.
 * Counters and atomics at file scope hold the live-object count, the clock mode and whether the
 * extension control is offered. Locks here are not recursive, so provider references are released
 * after the lock is dropped.
 */
#include "host/halvora.h"

#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace halvora {
namespace {

// One mutex guards both maps, so forgetProviderEntries clears them as a single step. The maps are
// independent: a name can have a version without an entry, or the reverse.
struct ProviderRegistry {
  std::mutex mutex;
  std::map<std::string, ProviderEntryCallback> entries;
  std::map<std::string, std::array<int32_t, 3>> versions;
};

ProviderRegistry& registry() {
  // Built on first use, so a registration made during another module's static initialisation still
  // finds a constructed registry.
  static ProviderRegistry r;
  return r;
}

std::atomic<int64_t> gLiveObjects{0};
std::atomic<bool> gWallClock{true};
std::atomic<uint64_t> gFrameClockMs{0};
std::atomic<bool> gControlAvailable{true};

}  // namespace

// ---------------------------------------------------------------------------------------------------

ProviderEntryCallback findProviderEntry(const char* providerName) {
  if (providerName == nullptr) return nullptr;
  ProviderRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.entries.find(providerName);
  // The callback is handed back and the lock ends with this function, so an entry run by the
  // caller can itself register names without deadlocking on the mutex.
  return it == r.entries.end() ? nullptr : it->second;
}

// On every false return the caller's array is left untouched.
bool declaredProviderVersion(const char* providerName, int32_t version[3]) {
  if (providerName == nullptr || version == nullptr) return false;
  ProviderRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.versions.find(providerName);
  if (it == r.versions.end()) return false;
  for (int i = 0; i < 3; ++i) version[i] = it->second[i];
  return true;
}

void forgetProviderEntries() {
  ProviderRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.clear();
  r.versions.clear();
}

void useFrameClock(uint64_t nowMs) {
  // The time is stored before the mode flag. The release store on the flag pairs with the acquire
  // load in vupo_time_ms, so a reader that sees the frame clock switched on also sees this time or
  // a later one, not the initial 0.
  gFrameClockMs.store(nowMs, std::memory_order_relaxed);
  gWallClock.store(false, std::memory_order_release);
}

void useWallClock() { gWallClock.store(true, std::memory_order_release); }

// ---------------------------------------------------------------------------------------------------

int64_t liveHostObjects() { return gLiveObjects.load(std::memory_order_acquire); }

void countHostObject(int delta) { gLiveObjects.fetch_add(delta, std::memory_order_acq_rel); }

void EventLog::add(HostEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<HostEvent> EventLog::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostEvent> out;
  // Swapping empties the log and hands over its events under one lock, so an event added
  // concurrently lands either in this batch or in the next, never in both or neither.
  out.swap(events_);
  return out;
}

size_t EventLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

namespace {

void addLog(EventLog& events, int32_t level, const char* text) {
  HostEvent e;
  e.kind = HostEvent::Kind::kLog;
  e.level = level;
  // A null text is recorded as a visible placeholder, because building a string from a null
  // pointer is undefined.
  e.text = text != nullptr ? text : "(null)";
  events.add(std::move(e));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

HostVideoFrame::HostVideoFrame(int32_t width, int32_t height, std::unique_ptr<uint8_t[]> buffer,
                               uint64_t bytes)
    : width_(width), height_(height), buffer_(std::move(buffer)), bytes_(bytes) {}

Ref<HostVideoFrame> HostVideoFrame::create(int32_t width, int32_t height) {
  Ref<HostVideoFrame> frame = createUnfilled(width, height);
  if (!frame) return frame;
  const I420Layout layout = i420Layout(width, height);
  std::memset(frame->data(), 16, layout.ySize);
  // One fill covers both chroma planes, since everything after the first ySize bytes is chroma.
  std::memset(frame->data() + layout.ySize, 128, layout.bytes - layout.ySize);
  return frame;
}

Ref<HostVideoFrame> HostVideoFrame::createUnfilled(int32_t width, int32_t height) {
  // The range check comes before the layout is computed, so the size arithmetic only sees sides
  // from 1 to 32768; the largest luma plane is then 32768 * 32768 = 1073741824 bytes.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  const I420Layout layout = i420Layout(width, height);
  // The nothrow form turns a failed buffer allocation into an empty result instead of an
  // exception, and the bytes are left uninitialised.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[layout.bytes]);
  if (!buffer) return nullptr;
  return Ref<HostVideoFrame>(new HostVideoFrame(width, height, std::move(buffer), layout.bytes));
}

Ref<HostVideoFrame> HostVideoFrame::createWithoutBuffer(int32_t width, int32_t height) {
  // No size check here: the requested width and height are reported as given, with a byte count of
  // 0.
  return Ref<HostVideoFrame>(new HostVideoFrame(width, height, nullptr, 0));
}

void HostVideoFrame::fillFrameDesc(FrameDesc* desc) {
  if (desc == nullptr) return;
  ++fills_;
  // A mismatch is only counted; the descriptor is still filled in. A null descriptor returns
  // earlier and counts in neither total.
  if (std::memcmp(desc->presets, kFrameDescPresets, sizeof desc->presets) != 0) ++fillsWithoutPresets_;
  std::memcpy(desc->hostBytes0, kHostTag, sizeof desc->hostBytes0);
  // The descriptor borrows this pointer. The frame still owns the buffer, so a reference to the
  // frame must be held for as long as the data is used.
  desc->data = buffer_.get();
  desc->width = width_;
  desc->height = height_;
}

// ---------------------------------------------------------------------------------------------------

Ref<HostFrameFactory> HostFrameFactory::make() { return Ref<HostFrameFactory>(new HostFrameFactory()); }

Ref<VideoFrame> HostFrameFactory::create(const FrameDesc* desc, const void* options, int32_t count) {
  // Counted before any check, so refused and deliberately failing requests are included.
  ++creates_;
  if (desc == nullptr || count != 1) return nullptr;
  switch (behaviour_) {
    case Behaviour::kEmpty:
      return nullptr;
    case Behaviour::kNullData:
      return HostVideoFrame::createWithoutBuffer(desc->width, desc->height);
    case Behaviour::kWrongSize:
      // The width always differs from a valid request: 640 becomes 320, 3 becomes 1, 2 becomes 4
      // and 1 becomes 3. Adding for small widths keeps the result at 1 or more, so a frame is
      // still produced.
      return HostVideoFrame::create(desc->width > 2 ? desc->width / 2 : desc->width + 2,
                                    desc->height);
    case Behaviour::kNormal:
      break;
  }
  return HostVideoFrame::create(desc->width, desc->height);
}

// ---------------------------------------------------------------------------------------------------

HostFilterControl::HostFilterControl(std::shared_ptr<EventLog> events)
    : events_(events ? std::move(events) : std::make_shared<EventLog>()),
      factory_(HostFrameFactory::make()) {}

Ref<HostFilterControl> HostFilterControl::make(std::shared_ptr<EventLog> events) {
  return Ref<HostFilterControl>(new HostFilterControl(std::move(events)));
}

Ref<FrameFactory> HostFilterControl::getFrameFactory() {
  // Requests answered with an empty reference are counted too.
  ++factoryRequests_;
  if (!factoryAvailable_) return nullptr;
  return factory_;
}

void HostFilterControl::log(int32_t level, const char* text) { addLog(*events_, level, text); }

void HostFilterControl::report(int32_t id, int32_t value) {
  HostEvent e;
  e.kind = HostEvent::Kind::kReport;
  e.id = id;
  e.value = value;
  events_->add(std::move(e));
}

// ---------------------------------------------------------------------------------------------------

HostExtensionControl::HostExtensionControl() : events_(std::make_shared<EventLog>()) {}

HostExtensionControl::~HostExtensionControl() = default;

void HostExtensionControl::log(int32_t level, const char* text) {
  std::shared_ptr<EventLog> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying the shared pointer keeps this log alive if setEvents replaces it meanwhile, and lets
    // the event be added without holding the control's mutex.
    events = events_;
  }
  addLog(*events, level, text);
}

void HostExtensionControl::registerProvider(const char* providerName,
                                            const Ref<VideoFilterProvider>* provider) {
  if (providerName == nullptr || provider == nullptr || provider->empty()) return;
  Ref<VideoFilterProvider> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new name creates an empty slot, leaving previous with nothing to release. Registering the
    // same provider again is harmless, as previous holds its reference until the new one is
    // stored.
    Ref<VideoFilterProvider>& slot = providers_[providerName];
    previous = std::move(slot);
    slot = *provider;
  }
  // previous is released here, outside the lock: its destructor runs the extension's code.
}

Ref<VideoFilterProvider> HostExtensionControl::provider(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = providers_.find(name);
  return it == providers_.end() ? nullptr : it->second;
}

void HostExtensionControl::dropProviders() {
  // Declared outside the locked block so that the references are released after the mutex is free.
  // A provider's destructor that logs through this control would otherwise block on the mutex its
  // own thread holds.
  std::map<std::string, Ref<VideoFilterProvider>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(providers_);
  }
}

void HostExtensionControl::setEvents(std::shared_ptr<EventLog> events) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_ = events ? std::move(events) : std::make_shared<EventLog>();
}

HostExtensionControl& hostExtensionControl() {
  // Never destroyed: providers it still holds at exit belong to a library whose own statics may
  // already be gone, so they are left to the process's end rather than released by a destructor.
  static HostExtensionControl* control = new HostExtensionControl();
  return *control;
}

void setExtensionControlAvailable(bool available) {
  gControlAvailable.store(available, std::memory_order_release);
}

}  // namespace halvora

// ---------------------------------------------------------------------------------------------------
// The functions the extension imports
// ---------------------------------------------------------------------------------------------------

extern "C" {

int32_t registerProviderEntry(const char* providerName, ProviderEntryCallback entry) {
  if (providerName == nullptr || entry == nullptr) return -1;
  halvora::ProviderRegistry& r = halvora::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The name is copied into the key, so the caller's string need not outlive the call. A repeated
  // name replaces the earlier entry and still returns 0.
  r.entries[providerName] = entry;
  return 0;
}

int32_t declareProviderVersion(const char* providerName, const int32_t version[3]) {
  if (providerName == nullptr || version == nullptr) return -1;
  halvora::ProviderRegistry& r = halvora::registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.versions[providerName] = {version[0], version[1], version[2]};
  return 0;
}

halvora::ExtensionControl* getZelmoExtensionControl(void) {
  // Checked on each call, so turning availability off affects later requests only; a pointer
  // obtained earlier stays valid because the control is never destroyed.
  if (!halvora::gControlAvailable.load(std::memory_order_acquire)) return nullptr;
  return &halvora::hostExtensionControl();
}

uint64_t vupo_time_ms(void) {
  if (!halvora::gWallClock.load(std::memory_order_acquire)) {
    return halvora::gFrameClockMs.load(std::memory_order_relaxed);
  }
  // The monotonic clock: a wall clock set back (by hand or by time synchronisation) would make the
  // animation's time step backwards.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Fractions of a millisecond are cut off, so 1999.9 ms gives 1999. The count starts at the
  // steady clock's own epoch, so differences between readings are what carry meaning.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // extern "C"
