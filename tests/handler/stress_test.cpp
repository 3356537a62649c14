// Several threads, each with its own providers, make thumbnails of good and
// hostile documents at once. Run under ThreadSanitizer by the linux-tsan
// preset; everywhere, the module's counts must come back to zero.
#include <windows.h>

#include <thumbcache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "module_state.h"
#include "support/documents.h"
#include "support/fake_stream.h"
#include "support/in_process_provider.h"
#include "support/live_dibs.h"
#include "thumbnail_provider.h"
#include "unique_handles.h"

namespace {

// Four threads make six rounds over seven documents, 168 attempts in all. Workers only count
// mismatches; the main thread checks the total after joining them.
TEST(Stress, ThreadsWithTheirOwnProvidersShareNothingButTheCounts) {
  const std::string png = test::ReadTestFile("images/alpha.png");
  struct Document {
    std::string bytes;
    bool hasThumbnail;
  };
  // Each entity holds ten references to the one before, so a9 stands for 10^9 copies of "lol",
  // about 3 GB if expanded in full.
  std::string laughs = "<!DOCTYPE d [<!ENTITY a0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  // The entity document carries a valid preview behind the &a9; reference, so its false flag
  // demands that the expansion stop the document before that preview is used.
  const std::vector<Document> documents = {
      {test::DocumentWithPreviewAfter(100, png), true},
      {test::DocumentWithPreviewAfter(70000, test::ReadTestFile("images/photo.jpg")), true},
      {test::DocumentWithPreviewAfter(10, test::ReadTestFile("images/anim.gif")), true},
      {test::DocumentWithPreviewAfter(10, test::ReadTestFile("images/premultiplied.tif")), true},
      {laughs + "]><d>&a9;<preview data='" + test::Base64(png) + "'/></d>", false},
      {test::DocumentWithPreviewAfter(10, test::ReadTestFile("images/bomb.png")), false},
      {"<d><<<", false},
  };
  const long dibsBefore = test::LiveDibSections();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while threads run; the rest is captured by reference
    // and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      for (int round = 0; round < 6; ++round) {
        for (std::size_t d = 0; d < documents.size(); ++d) {
          // Shifts the starting point by thread and round: in round 0 the threads begin at
          // documents 0, 1, 2 and 3, yet each still covers all seven.
          const Document& document = documents[(d + t + round) % documents.size()];
          test::FakeStream stream(document.bytes);
          plyx::ComPtr<IThumbnailProvider> provider = test::InitializedProvider(&stream);
          if (!provider) {
            ++wrong;
            continue;
          }
          HBITMAP raw = nullptr;
          WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
          const HRESULT hr = provider->GetThumbnail(256, &raw, &alpha);
          plyx::UniqueBitmap bitmap(raw);
          // Any result but S_OK counts as no thumbnail, whatever the code.
          if ((hr == S_OK) != document.hasThumbnail) ++wrong;
        }
      }
      // Stream, provider and bitmap are local to the inner loop, so they are released before COM
      // is closed on this thread.
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Meaningful only after the joins, when no worker can still hold a provider.
  EXPECT_EQ(ModuleRefCount, 0);
  EXPECT_EQ(test::LiveDibSections(), dibsBefore);
}

}  // namespace
