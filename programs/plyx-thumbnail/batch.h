// Many inputs at once: every processor busy, each failure reported as it
// comes, progress on a terminal, and the outcomes counted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "thumbnailer.h"

namespace plyx::tool {

// The line that tells of a result that is not a success, on standard
// error: "no thumbnail in FILE" as it stands, the rest after the program's
// name.
void Report(const Result& result);

// The progress line after done of total inputs, the last one label: its
// name quoted (Printable), all of it cut to fit a row of columns.
std::string ProgressLine(std::size_t done, std::size_t total, const std::string& label, std::size_t columns);

struct Tally {
  std::size_t made = 0;
  std::size_t upToDate = 0;
  std::size_t noPreview = 0;
  std::size_t failed = 0;
  int status = 0;  // the program's exit status for these outcomes: the worst

  void Count(Outcome outcome);
};

// The result of a child that made input's thumbnails (RunThisProgram),
// told by its exit status and what it wrote.
Result InChild(const std::vector<std::string>& arguments, const std::string& input);

// Runs job(i) for every i below labels.size(), each on a thread that has
// COM, and counts what they give. labels name the inputs in the progress
// line, which stands on standard error when that is a terminal.
Tally RunAll(const std::vector<std::string>& labels, const std::function<Result(std::size_t)>& job);

}  // namespace plyx::tool
