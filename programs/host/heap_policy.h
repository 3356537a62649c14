// How a program that makes thumbnails keeps its heap: plyx-thumbnail's, and
// the benchmark's, which times the same work.
#pragma once

#include <cstddef>

namespace plyx::host {

// Call once, first thing in main, before any thread starts. Only glibc's
// heap is tuned (natively); elsewhere it does nothing.
void UseThumbnailHeapPolicy();

// The most bytes one picture's pixels were asked for since then (natively;
// 0 elsewhere): a request the memory limit refused shows here.
std::size_t LargestSectionAsked();

}  // namespace plyx::host
