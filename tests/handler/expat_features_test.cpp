// The Expat linked in must limit entity amplification and defer reparsing of
// incomplete tokens; checked by feature, not by version number. Where it
// also tracks its allocations (upstream 2.7.2 and later, Debian's 2.5.0
// from its security update deb12u5), that limit must hold as the reader
// feeds it.
#include <expat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "build_info.h"
#include "support/documents.h"
#include "support/expat_features.h"

namespace {

bool HasFeature(XML_FeatureEnum wanted) {
  for (const XML_Feature* f = XML_GetFeatureList(); f->feature != XML_FEATURE_END; ++f) {
    if (f->feature == wanted) return true;
  }
  return false;
}

TEST(ExpatFeatures, IsTheReleaseTheBuildRecords) {
  // "expat_2.5.0" at run time; "expat 2.5.0 (Debian 2.5.0-1+deb12u2)" recorded.
  std::string linked = XML_ExpatVersion();
  linked[linked.find('_')] = ' ';
  const std::string recorded = PLYX_EXPAT_DESCRIPTION;
  EXPECT_EQ(recorded.substr(0, linked.size()), linked);
  std::printf("Expat in this build: %s\n", recorded.c_str());
}

TEST(ExpatFeatures, HasTheAmplificationLimit) {
  EXPECT_TRUE(HasFeature(XML_FEATURE_BILLION_LAUGHS_ATTACK_PROTECTION_MAXIMUM_AMPLIFICATION_DEFAULT));
}

TEST(ExpatFeatures, HasReparseDeferralAndItIsOn) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_NE(parser, nullptr);
  // The call exists (this links) and accepts the setting.
  EXPECT_EQ(XML_SetReparseDeferralEnabled(parser, XML_TRUE), XML_TRUE);
  XML_ParserFree(parser);
}

TEST(ExpatFeatures, StopsABillionLaughsDocument) {
  std::string doc = "<!DOCTYPE d [<!ENTITY a0 'lol'>";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY a" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) doc += "&a" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  doc += "]><d>&a9;</d>";
  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser), XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
  XML_ParserFree(parser);
}

// The allocation tracker's limit refuses the document as the reader feeds
// it, in 1024-byte pieces. It is that limit: the entity accounting would
// fail with XML_ERROR_AMPLIFICATION_LIMIT_BREACH instead.
TEST(ExpatFeatures, AllocationTrackingRefusesAnAmplifyingDocument) {
  if (!test::ExpatTracksAllocations()) {
    GTEST_SKIP() << XML_ExpatVersion() << " does not track its allocations";
  }
  const std::string doc = test::AllocationAmplification() + "</d>";
  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_NE(parser, nullptr);
  XML_Status status = XML_STATUS_OK;
  for (std::size_t at = 0; at < doc.size() && status == XML_STATUS_OK; at += 1024) {
    const int piece = static_cast<int>(std::min<std::size_t>(1024, doc.size() - at));
    status = XML_Parse(parser, doc.data() + at, piece, XML_FALSE);
  }
  if (status == XML_STATUS_OK) status = XML_Parse(parser, "", 0, XML_TRUE);
  EXPECT_EQ(status, XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser), XML_ERROR_NO_MEMORY);
  XML_ParserFree(parser);
}

}  // namespace
