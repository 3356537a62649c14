// How a program that makes thumbnails keeps its heap: plyx-thumbnail's, and
// the benchmark's, which times the same work.
#pragma once

namespace plyx::host {

// Call once, first thing in main, before any thread starts. Only glibc's
// heap is tuned (natively); elsewhere it does nothing.
void UseThumbnailHeapPolicy();

}  // namespace plyx::host
