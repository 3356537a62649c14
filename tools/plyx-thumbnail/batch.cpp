/*
 * Runs one job per label on several threads and tallies the outcomes. The workers, the calling
 * thread among them, draw indices from a shared atomic counter until the labels run out. Jobs run
 * outside the lock, so they must tolerate running concurrently; counting and writing to stderr
 * happen under one mutex. The tally is returned only after the pool has been joined.
 */
#include "batch.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace plyx::tool {

void Tally::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kMade:
      ++made;
      break;
    case Outcome::kUpToDate:
      ++upToDate;
      break;
    case Outcome::kNoThumbnail:
      ++noPreview;
      // The maximum keeps a 2 left by an earlier failure.
      status = std::max(status, 1);
      break;
    default:
      ++failed;
      status = 2;
      break;
  }
}

Tally RunAll(const std::vector<std::string>& labels, const std::function<Result(std::size_t)>& job) {
  const bool terminal = isatty(fileno(stderr)) != 0;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex report;
  Tally tally;
  auto worker = [&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (std::size_t i; (i = next++) < labels.size();) {
      const Result result = job(i);
      std::lock_guard<std::mutex> guard(report);
      ++done;
      tally.Count(result.outcome);
      // Wipes the progress line, so that a message does not run into it.
      if (terminal) std::fprintf(stderr, "\r\033[K");
      if (result.outcome == Outcome::kNoThumbnail) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
      } else if (result.outcome != Outcome::kMade && result.outcome != Outcome::kUpToDate) {
        std::fprintf(stderr, "plyx-thumbnail: %s\n", result.message.c_str());
      }
      if (terminal) std::fprintf(stderr, "[%zu/%zu] %s", done, labels.size(), labels[i].c_str());
    }
    CoUninitialize();
  };
  const std::size_t threads =
      std::min<std::size_t>(labels.size(), std::max<unsigned>(1, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  // Starts at 1 because the caller is a worker too: 3 labels on 8 cores give 2 pool threads. With
  // no labels none start.
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& thread : pool) thread.join();
  if (terminal) std::fprintf(stderr, "\r\033[K");
  return tally;
}

}  // namespace plyx::tool
