// Graph rewriting, run once by the loader through the run environment's optimize: an activation that
// is the only reader of its input is attached to the input's producer, a sigmoid whose input is
// multiplied by its result becomes one in-place swish, a Concat -> Shuffle -> Split chain becomes one
// ShuffleSplit2 layer, and element-wise additions and multiplications write into one of their inputs.
// Layers are never deleted: a removed layer is marked skipped and stays in the list.
//
// Every rule checks its preconditions first and declines, leaving the graph as it was, when one
// fails. Beyond the pattern itself a rule declines when
// - a graph output would end up written by no layer, or would hold another value after the run;
// - it would make a layer write into memory that comes from outside the network (a constant, the
//   graph input) or that a later layer still reads. Reshape outputs are views of their input's buffer,
//   so the readers of a buffer are looked up through Reshapes, as the memory planner does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/layer.h"
#include "runtime/run_env.h"

namespace face_roi {

class Net;  // runtime/net.h

// The whole pass over a network's layer list (what arm::RunEnv::optimize does). Always true.
bool optimizeGraph(core::RunEnv* env, Net* net);

// Attaches act (an activation, the only reader of its input) to its input's producer, which then
// writes act's output directly; act runs in place there unless the producer's kernel applies it.
bool fuseIntoProducer(core::RunEnv* env, Layer* act, const std::vector<std::string>* graphOutputs = nullptr);

// sig (a "Sigmoid", or a "HardSigmoid"), whose input x has exactly two readers, and the "Mul" of x and
// sig's output (that output's only reader): sig becomes a "Swish" ("HardSwish") in place on x, the Mul
// is skipped and its readers read x.
bool fuseSwish(core::RunEnv* env, Layer* sig, const std::vector<std::string>* graphOutputs = nullptr);

// Concat (two inputs of equal shape, along the channels) -> Shuffle -> Split (two equal halves), each
// tensor between them read once: one new "ShuffleSplit2" layer, made through the registry, reads the
// two concatenation inputs and writes the two split outputs. The new layer is recorded in added under
// position (the Shuffle's list position) and enters the list at the end of the pass, just before the
// Shuffle. The graph outputs are the network's.
bool fuseShuffleSplit2(core::RunEnv* env, Net* net, Layer* shuffle, std::map<int, Layer*>* added,
                       int position);

// An "Add" or "Mul" writes its result into the first input that a layer other than a Reshape writes
// (not the graph input, a constant or a view), of the output's shape and without a later reader, also
// through Reshape views of it; the output's readers read that input instead.
bool rewriteInPlace(Layer* layer, const std::vector<std::string>& graphOutputs);

// How the rewriting reads a channel shuffle's group. The Shuffle class lives with the layers, above
// the runtime, so the layers' registrations install the reader (layers/builtin_layers.cpp). It returns
// false for a layer that is not a shuffle. Without a reader no ShuffleSplit2 is made.
using ShuffleGroupReader = bool (*)(const Layer* shuffle, int32_t* group);
void setShuffleGroupReader(ShuffleGroupReader reader);

}  // namespace face_roi
