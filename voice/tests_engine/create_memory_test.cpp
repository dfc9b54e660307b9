// A channel's jitter buffer and encoders created without memory: what the engine trace and the wrappers report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testsupport/failing_new.h"
#include "voice/builtin_components.h"
#include "voice/codec_set.h"
#include "voice/components.h"
#include "voice/dsp/ostrel/ostrel711.h"
#include "voice/dsp/ostrel/ostrelwb.h"
#include "voice/tests_engine/trace_capture.h"
#include "voice/tidepool/tidepool_internal.h"
#include "voice/trace.h"

namespace {

struct MemoryCase {
  const char* what;
  size_t refused;
  std::vector<const char*> lines;
  int missingKind;  // the codec the set then lacks, or -1
};

TEST(CreateWithoutMemory, TheTraceNamesEachComponentsMemoryError) {
  Sonra_RegisterBuiltInComponents();
  const char* kJitter = "TIDEPOOL_SONRA_10MS16B_create() failed (error code = 1010)";
  const MemoryCase cases[] = {
      {"jitter buffer", sizeof(TidepoolInst), {kJitter}, -1},
      {"its packet buffer", sizeof(tidepool::PacketBuffer), {kJitter}, -1},
      {"Ostrel711 instances",
       sizeof(Ostrel711Codec),
       {"OSTREL711A_SONRA_10MS16B_create() failed (error code = 2010)",
        "OSTREL711U_SONRA_10MS16B_create() failed (error code = 2010)"},
       kCodecOstrel711U},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    voicetest::TraceCapture capture(kTraceMemory);
    testsupport::RefuseNothrowNew(c.refused);
    {
      ChannelCodecSet set(0);
      testsupport::RefuseNothrowNew(0);
      // The set is built without the component and goes on.
      if (c.missingKind >= 0) {
        EXPECT_FALSE(set.Has(c.missingKind));
        EXPECT_EQ(0, set.InitJitterBuffer(8000));
      } else {
        EXPECT_EQ(-1, set.InitJitterBuffer(8000));
        EXPECT_TRUE(set.Has(kCodecOstrel711U));
      }
    }
    const std::string t = capture.Text();
    for (const char* line : c.lines) EXPECT_NE(std::string::npos, t.find(line)) << t;
    EXPECT_EQ(std::string::npos, t.find("error code = -1")) << t;
  }
}

// The wideband encoder's create is traced by no caller; its wrapper still reports 2010.
TEST(CreateWithoutMemory, AnUncreatedWidebandEncoderReportsTheMemoryError) {
  const SonraCodecComponent* wb = Sonra_BuiltInCodec(kCodecOstrelWb);
  ASSERT_NE(nullptr, wb);
  testsupport::RefuseNothrowNew(sizeof(OstrelWbCodec));
  void* none = wb->create();
  EXPECT_EQ(1, testsupport::RefusedNothrowNews());
  testsupport::RefuseNothrowNew(0);
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(2010, wb->lastError(none));
  void* made = wb->create();
  ASSERT_NE(nullptr, made);
  ASSERT_EQ(0, wb->initEncoder(made, 320));
  EXPECT_EQ(0, wb->lastError(made));
  wb->release(made);
}

}  // namespace
