/*
 * Plays the host's side for extension tests: calls from the extension land on objects that record
 * them, or on one shared HostGlobals that the C functions write or read. A filter control hands
 * out its embedded factory, and that factory's frames report data and size as the test's switches
 * say. Tests set switches, boxes and clock before the call they should affect, then read the
 * counters and records.
 */
#include "tests/extension/support/fake_host.h"

#include <cstring>

namespace fake {

namespace {
HostGlobals g_globals = {};

// Null becomes an empty name. strncpy writes no terminator when the source has 63 characters or
// more, so the last byte is set by hand and longer names are cut to 63.
void copyName(char* dst, const char* src) {
  std::strncpy(dst, src != nullptr ? src : "", 63);
  dst[63] = '\0';
}
}  // namespace

HostGlobals& globals() { return g_globals; }

Frame::Frame(int32_t w, int32_t h)
    : width(w), height(h), reportedWidth(w), reportedHeight(h),
      bytes_(static_cast<size_t>(halvora::i420Layout(w, h).bytes)) {
  // The whole store gets the guard value first, then the middle is zeroed: 96 buffer bytes make a
  // store of 224, with data at 64 to 159.
  storage.assign(bytes_ + 2 * kGuardBytes, kGuardByte);
  std::memset(data(), 0, bytes_);
}

void Frame::fillFrameDesc(halvora::FrameDesc* desc) {
  ++fills;
  for (int i = 0; i < 4; ++i) {
    if (desc->presets[i] != halvora::kFrameDescPresets[i]) presetsSeen = false;
  }
  desc->data = nullData ? nullptr : data();
  desc->width = reportedWidth;
  desc->height = reportedHeight;
}

bool Frame::guardsIntact() const {
  for (size_t i = 0; i < kGuardBytes; ++i) {
    if (storage[i] != kGuardByte || storage[kGuardBytes + bytes_ + i] != kGuardByte) return false;
  }
  return true;
}

std::vector<uint8_t> Frame::contents() const {
  return std::vector<uint8_t>(storage.begin() + kGuardBytes, storage.begin() + kGuardBytes + bytes_);
}

halvora::Ref<halvora::VideoFrame> FrameFactory::create(const halvora::FrameDesc* desc,
                                                       const void* options, int32_t count) {
  ++creates;
  if (desc == nullptr || desc->data != nullptr || desc->dataWord != 0 || options != nullptr ||
      count != 1) {
    argumentsAsExpected = false;
  }
  // Counted down before returnEmpty is looked at: with emptyCreates at 2, two calls give nothing
  // and the third goes on.
  if (emptyCreates > 0) {
    --emptyCreates;
    return {};
  }
  if (returnEmpty || desc == nullptr) return {};
  // The factory stays the owner, because releasing a fake's last reference deletes nothing; tests
  // can still inspect the frame afterwards.
  made.push_back(std::make_unique<Frame>(desc->width, desc->height));
  Frame* frame = made.back().get();
  frame->nullData = frameNullData;
  // Changes the report but not the buffer: a 64 wide frame with sizeError 2 claims 66.
  frame->reportedWidth += sizeError;
  return halvora::Ref<halvora::VideoFrame>(frame);
}

halvora::Ref<halvora::FrameFactory> FilterControl::getFrameFactory() {
  if (emptyFactory) return {};
  return halvora::Ref<halvora::FrameFactory>(&factory);
}

void FilterControl::log(int32_t level, const char* text) {
  logLevels.push_back(level);
  logs.emplace_back(text != nullptr ? text : "(null)");
}

void FilterControl::report(int32_t id, int32_t value) { reports.push_back({id, value}); }

int FilterControl::countLogs(const std::string& prefix) const {
  int n = 0;
  for (const std::string& line : logs) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

void ExtensionControl::log(int32_t level, const char* text) {
  (void)level;
  logs.emplace_back(text != nullptr ? text : "(null)");
}

void ExtensionControl::registerProvider(const char* providerName,
                                        const halvora::Ref<halvora::VideoFilterProvider>* provider) {
  registeredNames.emplace_back(providerName != nullptr ? providerName : "(null)");
  if (provider != nullptr) providers.push_back(*provider);
}

bool FaceAdapter::detect(const halvora::FrameDesc* desc, std::vector<FaceBox>* out) {
  ++calls;
  if (desc == nullptr || desc->data == nullptr || out == nullptr) return false;
  *out = boxes;
  return true;
}

halvora::Ref<cadeno::CadenoVideoFilter> makeFilter() {
  return halvora::Ref<cadeno::CadenoVideoFilter>(new cadeno::RefCountedObject<cadeno::CadenoVideoFilter>());
}

}  // namespace fake

extern "C" {

int32_t registerProviderEntry(const char* providerName, ProviderEntryCallback entry) {
  fake::HostGlobals& g = fake::globals();
  ++g.registerCalls;
  fake::copyName(g.registeredName, providerName);
  g.registeredEntry = entry;
  return 0;
}

int32_t declareProviderVersion(const char* providerName, const int32_t version[3]) {
  fake::HostGlobals& g = fake::globals();
  ++g.declareCalls;
  fake::copyName(g.declaredName, providerName);
  // A null version is recorded as -1, -1, -1, distinct from the zeros of a version not yet
  // declared.
  for (int i = 0; i < 3; ++i) g.declaredVersion[i] = version != nullptr ? version[i] : -1;
  return 0;
}

halvora::ExtensionControl* getZelmoExtensionControl(void) { return fake::globals().control; }

uint64_t vupo_time_ms(void) { return fake::globals().nowMs; }

}  // extern "C"
