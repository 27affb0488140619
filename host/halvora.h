// The stand-in host SDK `halvora`: the host's side of the interfaces in extension/host_api.h (the
// provider-entry registry, the extension control, filter controls, frame factories, frames and the
// vupo clock), plus the host-side operations that cadeno-host and the tests use to drive an extension.
// The extension itself only ever sees the interfaces of host_api.h and the C functions declared there.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/host_api.h"
#include "host/host_events.h"

namespace halvora {

// ---------------------------------------------------------------------------------------------------
// Provider entries (what registerProviderEntry and declareProviderVersion keep)
// ---------------------------------------------------------------------------------------------------

// The entry registered under providerName, or null.
ProviderEntryCallback findProviderEntry(const char* providerName);
// Copies the version declared for providerName into version; false when none was declared.
bool declaredProviderVersion(const char* providerName, int32_t version[3]);
// Forgets every registered entry and declared version (an unloaded extension's entries are stale).
void forgetProviderEntries();

// ---------------------------------------------------------------------------------------------------
// The vupo clock
// ---------------------------------------------------------------------------------------------------

// From now on vupo_time_ms returns nowMs (until the next call): a clock that advances only when the
// host says so, for repeatable runs.
void useFrameClock(uint64_t nowMs);
// From now on vupo_time_ms returns the real time (milliseconds since the Unix epoch). The default.
void useWallClock();

// ---------------------------------------------------------------------------------------------------
// Host objects
// ---------------------------------------------------------------------------------------------------

// Number of counted host objects (filter controls, factories, frames) alive: lets tests see that every
// reference an extension took was dropped again.
int64_t liveHostObjects();
// Kept by every counted host object's constructor (+1) and destructor (-1).
void countHostObject(int delta);

// Everything the extension sent through one or more controls, in arrival order.
class EventLog {
 public:
  void add(HostEvent event);
  std::vector<HostEvent> take();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<HostEvent> events_;
};

// The counting of every counted host object: atomic, acquire/release, deletes itself on the release
// that drops the last reference.
template <class Interface>
class HostCounted : public Interface {
 public:
  HostCounted() { countHostObject(1); }
  void addRef() override { count_.fetch_add(1, std::memory_order_acq_rel); }
  int32_t release() override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return 0;
    }
    return 1;
  }
  bool hasOneRef() const override { return count_.load(std::memory_order_acquire) == 1; }
  int32_t refCount() const { return count_.load(std::memory_order_acquire); }

 protected:
  ~HostCounted() override { countHostObject(-1); }

 private:
  std::atomic<int32_t> count_{0};
};

// A host frame: one contiguous buffer in the layout of i420Layout(width, height).
class HostVideoFrame final : public HostCounted<VideoFrame> {
 public:
  // A frame of this size with black content (Y 16, U and V 128); empty when the size is outside 1 to
  // kMaxSide per side or the buffer cannot be allocated.
  static Ref<HostVideoFrame> create(int32_t width, int32_t height);
  // The same without the black fill, for a frame about to be read into: its pages are committed only
  // as the frame's bytes arrive.
  static Ref<HostVideoFrame> createUnfilled(int32_t width, int32_t height);
  // A frame without a buffer (fillFrameDesc hands out a null data pointer), for failure tests.
  static Ref<HostVideoFrame> createWithoutBuffer(int32_t width, int32_t height);

  static constexpr int32_t kMaxSide = 32768;
  // What fillFrameDesc writes into FrameDesc::hostBytes0, so that tests can see those bytes travel.
  static constexpr char kHostTag[16] = "halvora frame";

  // Writes data, width and height and the host's tag; dataWord and the presets are left as they are.
  void fillFrameDesc(FrameDesc* desc) override;

  uint8_t* data() { return buffer_.get(); }
  const uint8_t* data() const { return buffer_.get(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t bytes() const { return bytes_; }
  // Calls of fillFrameDesc, and those whose presets were not 2, 2, 2, 0 (the caller's duty).
  int64_t fills() const { return fills_; }
  int64_t fillsWithoutPresets() const { return fillsWithoutPresets_; }

 private:
  HostVideoFrame(int32_t width, int32_t height, std::unique_ptr<uint8_t[]> buffer, uint64_t bytes);

  int32_t width_;
  int32_t height_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t bytes_;
  int64_t fills_ = 0;
  int64_t fillsWithoutPresets_ = 0;
};

class HostFrameFactory final : public HostCounted<FrameFactory> {
 public:
  // How create answers, so that tests can drive an extension's failure paths.
  enum class Behaviour { kNormal, kEmpty, kNullData, kWrongSize };

  static Ref<HostFrameFactory> make();

  // A new frame of desc's width and height; empty for a null desc, a count other than 1 or a size a
  // host frame cannot have. options is not used.
  Ref<VideoFrame> create(const FrameDesc* desc, const void* options, int32_t count) override;

  void setBehaviour(Behaviour b) { behaviour_ = b; }
  int64_t creates() const { return creates_; }

 private:
  HostFrameFactory() = default;
  Behaviour behaviour_ = Behaviour::kNormal;
  int64_t creates_ = 0;
};

// The control the host hands to a started filter: its frame factory, and the log lines and reports it
// receives, recorded in an EventLog.
class HostFilterControl final : public HostCounted<FilterControl> {
 public:
  // events: where logs and reports go; a fresh log of its own when null.
  static Ref<HostFilterControl> make(std::shared_ptr<EventLog> events = nullptr);

  void reserved5() override {}
  Ref<FrameFactory> getFrameFactory() override;
  void reserved7() override {}
  void log(int32_t level, const char* text) override;
  void reserved9() override {}
  void report(int32_t id, int32_t value) override;

  EventLog& events() { return *events_; }
  HostFrameFactory& factory() { return *factory_; }
  // getFrameFactory hands out an empty reference while this is set (a host that has no factory).
  void setFactoryAvailable(bool available) { factoryAvailable_ = available; }
  int64_t factoryRequests() const { return factoryRequests_; }

 private:
  explicit HostFilterControl(std::shared_ptr<EventLog> events);

  std::shared_ptr<EventLog> events_;
  Ref<HostFrameFactory> factory_;
  bool factoryAvailable_ = true;
  int64_t factoryRequests_ = 0;
};

// The host's extension control: logs into an EventLog, keeps the providers registered with it.
class HostExtensionControl final : public ExtensionControl {
 public:
  HostExtensionControl();
  ~HostExtensionControl() override;

  void reserved2() override {}
  void log(int32_t level, const char* text) override;
  void reserved4() override {}
  // Keeps a reference of its own to the provider; a later registration under the same name replaces
  // (and releases) the earlier one. A null name, pointer or provider is ignored.
  void registerProvider(const char* providerName, const Ref<VideoFilterProvider>* provider) override;

  Ref<VideoFilterProvider> provider(const std::string& name) const;
  // Releases every registered provider.
  void dropProviders();

  // Where logs go from now on (a shared log keeps their order with a filter control's).
  void setEvents(std::shared_ptr<EventLog> events);
  EventLog& events() { return *events_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EventLog> events_;
  std::map<std::string, Ref<VideoFilterProvider>> providers_;
};

// The one extension control of the process, the one getZelmoExtensionControl returns.
HostExtensionControl& hostExtensionControl();
// While false, getZelmoExtensionControl returns null (a host that offers extensions no control).
void setExtensionControlAvailable(bool available);

}  // namespace halvora
