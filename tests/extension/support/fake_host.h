// A small in-test host: controls, frame factory and frames that record what the extension does with
// them, and the imported host and clock functions with state the tests set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extension/face_detector_adapter.h"
#include "extension/host_api.h"
#include "extension/ref_counted_object.h"
#include "extension/video_filter.h"

namespace fake {

// Counting for fakes: the test owns the object (no self-deletion), so counts stay readable after the
// extension dropped its references.
template <class Interface>
class Counted : public Interface {
 public:
  void addRef() override { ++count; }
  int32_t release() override {
    --count;
    ++releases;
    return count == 0 ? 0 : 1;
  }
  bool hasOneRef() const override { return count == 1; }
  int32_t count = 0;
  int32_t releases = 0;
};

// Bytes of the guard zones around every fake frame buffer; they must keep kGuardByte.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

class Frame : public Counted<halvora::VideoFrame> {
 public:
  // A frame whose buffer holds i420Layout(width, height).bytes, between two guard zones.
  Frame(int32_t width, int32_t height);
  void fillFrameDesc(halvora::FrameDesc* desc) override;

  uint8_t* data() { return storage.data() + kGuardBytes; }
  size_t bytes() const { return bytes_; }
  bool guardsIntact() const;
  std::vector<uint8_t> contents() const;

  int32_t width;
  int32_t height;
  // What fillFrameDesc hands out: changed by tests to imitate a misbehaving host.
  bool nullData = false;
  int32_t reportedWidth;
  int32_t reportedHeight;
  int32_t fills = 0;
  bool presetsSeen = true;  // every fill came with 2, 2, 2, 0 preset
  std::vector<uint8_t> storage;

 private:
  size_t bytes_;
};

class FrameFactory : public Counted<halvora::FrameFactory> {
 public:
  halvora::Ref<halvora::VideoFrame> create(const halvora::FrameDesc* desc, const void* options,
                                           int32_t count) override;
  // Misbehaviour switches.
  bool returnEmpty = false;
  int32_t emptyCreates = 0;  // so many of the next creates return an empty reference
  bool frameNullData = false;
  int32_t sizeError = 0;  // added to the width of created frames as they report it
  // Frames made so far, owned here.
  std::vector<std::unique_ptr<Frame>> made;
  int32_t creates = 0;
  bool argumentsAsExpected = true;  // every create had data cleared, null options and count 1
};

struct Report {
  int32_t id;
  int32_t value;
};

class FilterControl : public Counted<halvora::FilterControl> {
 public:
  void reserved5() override {}
  halvora::Ref<halvora::FrameFactory> getFrameFactory() override;
  void reserved7() override {}
  void log(int32_t level, const char* text) override;
  void reserved9() override {}
  void report(int32_t id, int32_t value) override;

  FrameFactory factory;
  bool emptyFactory = false;
  std::vector<std::string> logs;
  std::vector<int32_t> logLevels;
  std::vector<Report> reports;
  // Number of log lines that start with prefix.
  int countLogs(const std::string& prefix) const;
  void clear() {
    logs.clear();
    logLevels.clear();
    reports.clear();
  }
};

class ExtensionControl : public halvora::ExtensionControl {
 public:
  void reserved2() override {}
  void log(int32_t level, const char* text) override;
  void reserved4() override {}
  void registerProvider(const char* providerName,
                        const halvora::Ref<halvora::VideoFilterProvider>* provider) override;

  std::vector<std::string> logs;
  std::vector<std::string> registeredNames;
  std::vector<halvora::Ref<halvora::VideoFilterProvider>> providers;  // the host's own references
};

// A detector stand-in that returns the boxes the test sets.
class FaceAdapter : public FaceDetectorAdapter {
 public:
  bool init() override { return true; }
  bool detect(const halvora::FrameDesc* desc, std::vector<FaceBox>* out) override;
  std::vector<FaceBox> boxes;
  int32_t calls = 0;
};

// State of the imported functions. Plain data, constant-initialised: the extension's load-time
// initialiser writes it before any dynamic initialiser of the test has run.
struct HostGlobals {
  int32_t registerCalls;
  char registeredName[64];
  ProviderEntryCallback registeredEntry;
  int32_t declareCalls;
  char declaredName[64];
  int32_t declaredVersion[3];
  halvora::ExtensionControl* control;  // returned by getZelmoExtensionControl
  uint64_t nowMs;                      // returned by vupo_time_ms
};
HostGlobals& globals();

// A new filter (one reference held by the result).
halvora::Ref<cadeno::CadenoVideoFilter> makeFilter();

}  // namespace fake
