// What the routines of a pass report of their work: a node added, split,
// combined or melted out, a step accepted unconverged at the minimum length,
// an iteration that did not converge, the condition just before a stop. The
// routines record; the report (report/events.h) prints the lines, in the order
// they were recorded. The list is cleared after printing and keeps its
// storage, so a pass in which nothing happens costs no allocation.
#pragma once

#include <vector>

namespace talvern {

enum class EventKind : unsigned char {
  NodeAdded,          // node: new snow or ponding rain started node `node`
  TopNodeSplit,       // node: the top node was split, the column now `node` nodes
  NodeSplit,          // node: the node below the top, `node`, was split
  NodesCombined,      // node, other: node `node` joined the node below, `other`
  NodeMeltedOut,      // node, other: node `node` melted out and joined `other`
  SnowGone,           // the last snow node melted out
  NewSnowVanishing,   // a new snow node emptied within its first step
  StepForced,         // value: a step of `value` s accepted unconverged at the minimum
  StepForcedHeat,     // node, value, limit: the energy-balance error beyond its limit
  StepForcedWater,    // node, value, limit: the change of saturation beyond its limit
  TurbulenceUnconverged,  // the stability iteration of the turbulent fluxes ran out
  PhaseUnconverged,   // the phase-change conversion of a node ran out of iterations
  InstrumentsBuried,  // the snow reached a met instrument (a stop follows)
  GrainSizeInvalid,   // node: a grain diameter <= 0 under the solar absorption (a stop follows)
};

struct Event {
  EventKind kind;
  int node = 0;
  int other = 0;
  double value = 0.0;
  double limit = 0.0;
};

class Events {
 public:
  void add(EventKind kind, int node = 0, int other = 0, double value = 0.0, double limit = 0.0) {
    list_.push_back(Event{kind, node, other, value, limit});
  }
  bool empty() const { return list_.empty(); }
  void clear() { list_.clear(); }
  std::vector<Event>::const_iterator begin() const { return list_.begin(); }
  std::vector<Event>::const_iterator end() const { return list_.end(); }

 private:
  std::vector<Event> list_;
};

}  // namespace talvern
