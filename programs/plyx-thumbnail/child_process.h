// This program run again as a child, for one input of a batch: the child
// holds itself to the limits (LimitGuard), so that a document it cannot
// finish ends it alone and the batch goes on.
#pragma once

#include <string>
#include <vector>

namespace plyx::tool {

struct ChildEnd {
  bool exited = false;  // false: it was ended from outside, or crashed
  int status = 0;       // its exit status, or what ended it
  std::string output;   // what it wrote to standard output and error
};

// Runs this program with the arguments and waits for it. False with a
// reason when it cannot be started.
bool RunThisProgram(const std::vector<std::string>& arguments, ChildEnd& end, std::string& error);

// What ended a child that did not exit by itself, in words.
std::string EndedBy(const ChildEnd& end);

// Whether what ended it came from the document: a fault of the process
// itself (a crash, an abort), not a signal sent from outside it.
bool EndedByItself(const ChildEnd& end);

// Called first thing in main. In a child that RunThisProgram started, ties
// the child to its parent: it is ended when the parent ends, and ends at
// once if the parent is already gone. Elsewhere it does nothing (and on
// Windows always: there the parent holds each child in a job that the
// system ends with the parent).
void TieToParent();

}  // namespace plyx::tool
