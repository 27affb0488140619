#include "runtime/memory_planner.h"

#include <algorithm>
#include <set>

#include "runtime/fused_activation.h"
#include "runtime/net.h"

namespace face_roi {

namespace {

constexpr int64_t kBlockAlignment = 64;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool overlaps(int32_t firstA, int32_t lastA, int32_t firstB, int32_t lastB) {
  // Touching intervals overlap: the layer at the shared number reads one tensor and writes the other.
  return !(firstA > lastB || lastA < firstB);
}

int64_t roundUpToBlockAlignment(int64_t bytes) {
  return (bytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// The readers of a tensor as far as its buffer is concerned. A Reshape's output is a view of its
// input's buffer, so a Reshape stands for every reader of its output and every activation that runs in
// place on it, through chains of Reshapes of any depth; a chain that ends in a graph output keeps the
// buffer alive after the run, when the caller reads the output.
class ReaderScan {
 public:
  explicit ReaderScan(const std::vector<std::string>& graphOutputs) : graphOutputs_(graphOutputs) {}

  void visit(const Layer* reader) {
    if (reader == nullptr) return;
    if (reader->type != "Reshape") {
      last = std::max(last, reader->index);
      return;
    }
    // Each Reshape is followed once: a malformed graph may loop back onto itself.
    if (!seen_.insert(reader).second) return;
    // Activations attached to the Reshape run in place on its output, so they write into this
    // buffer too, though they are not listed among anyone's readers.
    for (const Layer* act : reader->postOps) {
      if (act != nullptr) last = std::max(last, act->index);
    }
    if (reader->outputs.empty() || reader->outputs[0] == nullptr) return;
    const Tensor* view = reader->outputs[0];
    if (contains(graphOutputs_, view->name)) readAfterRun = true;
    for (const Layer* next : view->consumers) visit(next);
  }

  int32_t last = -1;
  bool readAfterRun = false;

 private:
  const std::vector<std::string>& graphOutputs_;
  std::set<const Layer*> seen_;
};

}  // namespace

MemoryPlanner::MemoryPlanner(Net* net, bool fp16) : net(net), fp16(fp16) {}

bool MemoryPlanner::needsNoBuffer(const Layer* layer) {
  return layer == nullptr || !runsItself(*layer) || layer->type == "Reshape";
}

bool MemoryPlanner::plan() {
  if (net == nullptr) return false;
  int32_t number = 0;
  for (Layer* layer : net->layers) {
    if (layer != nullptr && runsItself(*layer)) layer->index = number++;
  }
  computeLifetimes(net);
  groupBlocks();
  packBlocks();
  return bindBlocks(net);
}

void MemoryPlanner::computeLifetimes(Net* net) {
  if (net == nullptr) return;
  const int64_t elementBytes = fp16 ? 2 : 4;
  int32_t lastNumber = -1;
  for (const Layer* layer : net->layers) {
    if (layer != nullptr && runsItself(*layer)) lastNumber = std::max(lastNumber, layer->index);
  }

  // Tensors that must keep buffers of their own whichever layer names them later.
  std::set<std::string> unplanned;
  for (Layer* layer : net->layers) {
    if (needsNoBuffer(layer)) continue;
    for (Tensor* t : layer->outputs) {
      if (t == nullptr || unplanned.count(t->name) != 0) continue;
      // Graph outputs are read after the run and graph inputs are filled before it.
      if (contains(net->outputNames, t->name) || contains(net->inputNames, t->name)) continue;
      auto known = lifetimes.find(t->name);
      if (known == lifetimes.end() &&
          std::find(layer->inputs.begin(), layer->inputs.end(), t) != layer->inputs.end()) {
        // Read and written in place with no earlier writer: its data comes from outside the network.
        unplanned.insert(t->name);
        continue;
      }

      ReaderScan readers(net->outputNames);
      for (const Layer* reader : t->consumers) readers.visit(reader);
      int32_t last = readers.last;
      if (readers.readAfterRun) last = std::max(last, lastNumber);

      if (known != lifetimes.end()) {
        // A later writer (an activation running in place, say) holds the tensor while it writes,
        // even when nothing reads it afterwards.
        known->second.last = std::max({known->second.last, last, layer->index});
        continue;
      }
      const int64_t count = t->elementCount();
      if (count < 0 || count > INT64_MAX / elementBytes) {
        unplanned.insert(t->name);
        continue;
      }
      TensorLifetime lifetime;
      lifetime.bytes = count * elementBytes;
      lifetime.first = layer->index;
      // A tensor nobody reads still holds its producer's writes while that layer runs.
      lifetime.last = std::max(last, lifetime.first);
      lifetimes[t->name] = lifetime;
      planned_[t->name] = t;
    }
  }
}

void MemoryPlanner::groupBlocks() {
  for (auto it = lifetimes.rbegin(); it != lifetimes.rend(); ++it) {
    const std::string& name = it->first;
    const TensorLifetime& lifetime = it->second;
    auto fits = [&](const MemoryBlock& block) {
      return block.bytes == lifetime.bytes &&
             !overlaps(block.first, block.last, lifetime.first, lifetime.last);
    };
    auto block = std::find_if(blocks.begin(), blocks.end(), fits);
    if (block != blocks.end()) {
      block->members[name] = 0;
      block->first = std::min(block->first, lifetime.first);
      block->last = std::max(block->last, lifetime.last);
    } else {
      MemoryBlock fresh;
      fresh.first = lifetime.first;
      fresh.last = lifetime.last;
      fresh.bytes = lifetime.bytes;
      fresh.members[name] = 0;
      blocks.push_back(fresh);
    }
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const MemoryBlock& a, const MemoryBlock& b) { return a.bytes > b.bytes; });
  for (MemoryBlock& block : blocks) block.name = block.members.begin()->first;
}

void MemoryPlanner::packBlocks() {
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    MemoryBlock& host = blocks[i];
    if (host.members.empty()) continue;
    // The host's own members are what a guest must not overlap in time; guests placed side by side
    // in this pass never share bytes with each other, so the interval tested stays the host's own.
    const int32_t hostFirst = host.first;
    const int32_t hostLast = host.last;
    int32_t hullFirst = hostFirst;
    int32_t hullLast = hostLast;
    int64_t remaining = host.bytes;
    int64_t cursor = 0;
    for (size_t j = i + 1; j < blocks.size() && remaining >= 1; ++j) {
      MemoryBlock& guest = blocks[j];
      if (guest.members.empty() || overlaps(guest.first, guest.last, hostFirst, hostLast) ||
          guest.bytes > remaining) {
        continue;
      }
      for (const auto& member : guest.members) host.members[member.first] = cursor + member.second;
      hullFirst = std::min(hullFirst, guest.first);
      hullLast = std::max(hullLast, guest.last);
      // The next guest starts on a 64-byte boundary, like a buffer of its own would.
      const int64_t taken = roundUpToBlockAlignment(guest.bytes);
      cursor += taken;
      remaining -= taken;
      guest = MemoryBlock();
      guest.first = -1;
      guest.last = -1;
    }
    host.first = hullFirst;
    host.last = hullLast;
  }
}

bool MemoryPlanner::bindBlocks(Net* net) {
  if (net == nullptr) return false;
  const int slot = fp16 ? kDataFp16 : kDataFp32;
  const int64_t elementBytes = fp16 ? 2 : 4;
  bool ok = true;
  for (const MemoryBlock& block : blocks) {
    if (block.members.empty()) continue;
    auto ownerEntry = planned_.find(block.name);
    if (ownerEntry == planned_.end()) continue;
    Tensor* owner = ownerEntry->second;

    // The members write into the owner's buffer, so it must be one the owner allocated, of the
    // block's size: memory it only borrows, or an older buffer known to be shorter, is replaced.
    const uint64_t ownerCount = static_cast<uint64_t>(block.bytes / elementBytes);
    if (owner->buffers[slot] != nullptr &&
        (!owner->ownsBuffer(slot) ||
         (owner->bufferCounts[slot] != 0 && owner->bufferCounts[slot] < ownerCount))) {
      if (owner->ownsBuffer(slot)) alignedFree(owner->buffers[slot]);
      owner->buffers[slot] = nullptr;
      owner->external[slot] = false;
      owner->bufferCounts[slot] = 0;
    }
    void* base = fp16 ? static_cast<void*>(owner->dataFp16(kFormatChannelsLast, false, false, false))
                      : static_cast<void*>(owner->dataFp32(kFormatChannelsLast, false, false, false));
    if (base == nullptr) {
      // Reported to the network; the members allocate their own buffers on first use.
      ok = false;
      continue;
    }

    for (const auto& member : block.members) {
      if (member.first == block.name) continue;
      auto entry = planned_.find(member.first);
      if (entry == planned_.end()) continue;
      Tensor* t = entry->second;
      if (t->ownsBuffer(slot)) alignedFree(t->buffers[slot]);
      t->sharedBuffer = true;
      t->buffers[slot] = static_cast<uint8_t*>(base) + member.second;
      t->external[slot] = false;
      const int64_t count = t->elementCount();
      t->bufferCounts[slot] = count > 0 ? static_cast<uint64_t>(count) : 0;
    }
  }
  return ok;
}

void MemoryPlanner::clear() {
  lifetimes.clear();
  blocks.clear();
  planned_.clear();
  net = nullptr;
  fp16 = false;
}

}  // namespace face_roi
