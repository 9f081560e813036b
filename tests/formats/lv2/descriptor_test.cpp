// The descriptor table and its C callbacks, as a host sees them, with the plug-in's own client.
#include "zorbel/lv2/lv2_init.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/lv2/lv2host.h"
#include "support/allocprobe.h"
#include "support/fpstate.h"
#include "support/midibursts.h"
#include "support/pagefaults.h"
#include "vokrin/engine/main.h"
#include "zorbel/lv2/lv2client.h"

namespace {

const std::string kBase = "https://orvaneverari.com/vokrin/4B7A3038";

TEST(LV2Descriptors, NumberingAndURIs) {
  const LV2_Descriptor* mono = zorbel::lv2DescriptorAt(0);
  const LV2_Descriptor* stereo = zorbel::lv2DescriptorAt(1);
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(stereo, nullptr);
  EXPECT_EQ(std::string(mono->URI), kBase + "#mono");
  EXPECT_EQ(std::string(stereo->URI), kBase + "#stereo");
  EXPECT_EQ(zorbel::lv2DescriptorAt(2), nullptr);
  EXPECT_EQ(zorbel::lv2DescriptorAt(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(zorbel::lv2DescriptorAt(0), mono) << "the table is built once";

  const LV2UI_Descriptor* ui = zorbel::lv2UIDescriptorAt(0);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(std::string(ui->URI), kBase + "#ui");
  EXPECT_EQ(zorbel::lv2UIDescriptorAt(1), nullptr);

  for (const char* uri : {LV2_UI__resize, LV2_URID__map, "urn:nothing"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(mono->extension_data(uri), nullptr);
  }
  auto* resize = static_cast<const LV2UI_Resize*>(ui->extension_data(LV2_UI__resize));
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->ui_resize(nullptr, 12345, -1), 0);
  // The host's UI thread hands the editor's queued calls to the host through the idle call.
  auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->idle(nullptr), 0);
  EXPECT_EQ(ui->extension_data("urn:nothing"), nullptr);
  mono->cleanup(nullptr);  // no effect
}

TEST(LV2Descriptors, InstantiationNeedsTheURIDMap) {
  lv2test::UridMap urids;
  lv2test::FeatureSet features(urids);
  const LV2_Descriptor* d = zorbel::lv2DescriptorAt(1);
  EXPECT_EQ(d->instantiate(d, 48000.0, "/b/", features.build(false, true)), nullptr);
  EXPECT_EQ(d->instantiate(d, 48000.0, "/b/", nullptr), nullptr);
  // A descriptor that is not from the table.
  LV2_Descriptor copy = *d;
  EXPECT_EQ(copy.instantiate(&copy, 48000.0, "/b/", features.build()), nullptr);
}

TEST(LV2Descriptors, InstanceRunsThroughTheCallbacksAndRestoresTheCallersFloatingPointState) {
  lv2test::UridMap urids;
  lv2test::FeatureSet features(urids);
  const LV2_Descriptor* d = zorbel::lv2DescriptorAt(0);
  LV2_Handle h = nullptr;
  {
    zbtest::OddCallerFPState caller;
    h = d->instantiate(d, 48000.0, "/b/", features.build());
    caller.expectRestored();
  }
  ASSERT_NE(h, nullptr);
  auto* instance = static_cast<zorbel::LV2Client*>(h);
  EXPECT_EQ(instance->numInputs, 1);
  EXPECT_EQ(instance->numParams, 65);
  EXPECT_EQ(instance->numPorts(), 69);

  std::vector<float> controls(65);
  for (int i = 0; i < 65; ++i) {
    controls[size_t(i)] = float(instance->client->parameter(i)->getNormalized());
    d->connect_port(h, uint32_t(i), &controls[size_t(i)]);
  }
  std::vector<float> in(256, 0.25f), out(256, 0.0f);
  float latency = -1;
  lv2test::SequenceWriter events(urids);
  d->connect_port(h, 65, in.data());
  d->connect_port(h, 66, out.data());
  d->connect_port(h, 67, &latency);
  d->connect_port(h, 68, events.sequence());
  {
    zbtest::OddCallerFPState caller;
    d->activate(h);
    d->run(h, 256);
    d->run(h, 256);
    caller.expectRestored();
  }
  EXPECT_EQ(latency, float(instance->client->latencySamples(48000.0)));
  for (float v : out) ASSERT_TRUE(std::isfinite(v));

  // Warm: the plug-in's own processing and the instance allocate nothing, with a control change
  // and host blocks of changing sizes up to the announced one.
  for (int i = 0; i < 8; ++i) d->run(h, 256);
  {
    zbtest::AllocationProbe probe;
    for (int i = 0; i < 16; ++i) {
      controls[17] = i % 2 ? 0.25f : 1.0f;
      d->run(h, i % 3 ? 256 : 100);
    }
    EXPECT_EQ(probe.allocations(), 0u);
  }
  d->deactivate(h);
  {
    zbtest::OddCallerFPState caller;
    d->cleanup(h);
    caller.expectRestored();
  }
}

TEST(LV2Descriptors, UIWithoutAnEditorOrInstanceAccessFailsCleanly) {
  lv2test::UridMap urids;
  lv2test::FeatureSet features(urids);
  const LV2_Descriptor* d = zorbel::lv2DescriptorAt(1);
  const LV2UI_Descriptor* ui = zorbel::lv2UIDescriptorAt(0);
  LV2_Handle h = d->instantiate(d, 44100.0, "/b/", features.build());
  ASSERT_NE(h, nullptr);
  LV2UI_Widget widget = nullptr;
  auto write = [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};

  const LV2_Feature* noAccess[] = {nullptr};
  EXPECT_EQ(ui->instantiate(ui, d->URI, "/b/", write, nullptr, &widget, noAccess), nullptr);
  LV2_Feature nullAccess{LV2_INSTANCE_ACCESS_URI, nullptr};
  const LV2_Feature* withNull[] = {&nullAccess, nullptr};
  EXPECT_EQ(ui->instantiate(ui, d->URI, "/b/", write, nullptr, &widget, withNull), nullptr);

  // This test's build has no editor: the UI is refused and the instance keeps working. (A host
  // need not pass ui:idleInterface: some call idle without saying so.)
  LV2_Feature access{LV2_INSTANCE_ACCESS_URI, h};
  const LV2_Feature* withAccess[] = {&access, nullptr};
  LV2UI_Handle uiHandle = ui->instantiate(ui, d->URI, "/b/", write, nullptr, &widget, withAccess);
  if (uiHandle == nullptr) {
    EXPECT_EQ(widget, nullptr);
  } else {
    EXPECT_EQ(uiHandle, h) << "the UI handle is the instance";
    ui->cleanup(uiHandle);
  }
  std::vector<float> in(64, 0.0f), out(64, 1.0f);
  d->connect_port(h, 65, in.data());
  d->connect_port(h, 66, in.data() + 0);
  d->connect_port(h, 67, out.data());
  d->connect_port(h, 68, out.data() + 32);
  d->run(h, 32);
  d->cleanup(h);
}

}  // namespace

namespace {

// A scanner thread and an instantiating thread may be the first to ask; both get the same,
// complete table. (CTest runs each test in its own process, so this one sees the first query.)
TEST(LV2DescriptorsConcurrency, FirstQueriesFromSeveralThreads) {
  constexpr int kThreads = 4;
  const LV2_Descriptor* seen[kThreads][2] = {};
  const LV2UI_Descriptor* ui[kThreads] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      if (i % 2) ui[i] = zorbel::lv2UIDescriptorAt(0);
      seen[i][0] = zorbel::lv2DescriptorAt(0);
      seen[i][1] = zorbel::lv2DescriptorAt(1);
      if (!(i % 2)) ui[i] = zorbel::lv2UIDescriptorAt(0);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(seen[i][0], nullptr);
    EXPECT_EQ(seen[i][0], seen[0][0]);
    EXPECT_EQ(seen[i][1], seen[0][1]);
    EXPECT_EQ(ui[i], ui[0]);
    EXPECT_EQ(std::string(seen[i][1]->URI), kBase + "#stereo");
    EXPECT_NE(seen[i][1]->run, nullptr);
  }
}

}  // namespace

namespace {

// A host session in miniature with the plug-in's own processing: several instances of both
// layouts, blocks of odd sizes and past the announced length, a transport object every block,
// every control moved, the pitch engine switched back and forth, activation cycles. Run under
// AddressSanitizer it shows the whole road from the host to the engine free of memory faults.
TEST(LV2Descriptors, SessionOfSeveralInstances) {
  lv2test::UridMap urids;
  lv2test::FeatureSet features(urids);
  features.addMaxBlockLength(1024);
  lv2test::SequenceWriter events(urids);
  std::vector<std::vector<float>> audio(4, std::vector<float>(3000));
  float latency = 0;
  struct Plugged {
    const LV2_Descriptor* descriptor;
    LV2_Handle handle;
    std::vector<float> controls;
  };
  std::vector<Plugged> plugs;
  for (uint32_t k = 0; k < 3; ++k) {
    const LV2_Descriptor* d = zorbel::lv2DescriptorAt(k % 2);
    LV2_Handle h = d->instantiate(d, k == 2 ? 44100.0 : 48000.0, "/b/", features.build());
    ASSERT_NE(h, nullptr);
    plugs.push_back({d, h, std::vector<float>(65)});
  }
  for (Plugged& p : plugs) {
    auto* instance = static_cast<zorbel::LV2Client*>(p.handle);
    for (uint32_t i = 0; i < 65; ++i) {
      p.controls[i] = float(instance->client->parameter(int(i))->getNormalized());
      p.descriptor->connect_port(p.handle, i, &p.controls[i]);
    }
    uint32_t channels = uint32_t(instance->numInputs);
    for (uint32_t j = 0; j < channels; ++j) {
      p.descriptor->connect_port(p.handle, 65 + j, audio[j].data());
      p.descriptor->connect_port(p.handle, 65 + channels + j, audio[2 + j].data());
    }
    p.descriptor->connect_port(p.handle, 65 + 2 * channels, &latency);
    p.descriptor->connect_port(p.handle, 66 + 2 * channels, events.sequence());
    p.descriptor->activate(p.handle);
  }
  const uint32_t sizes[] = {512, 37, 1024, 3000, 512, 1};
  for (int block = 0; block < 120; ++block) {
    for (size_t c = 0; c < 2; ++c)
      for (size_t i = 0; i < audio[c].size(); ++i)
        audio[c][i] = 0.3f * std::sin(0.0571f * float(i + size_t(block) * 512) * float(c + 1));
    events.clear();
    events.addPosition(0, {{LV2_TIME__frame, LV2_ATOM__Long, lv2test::bytesOf(int64_t(block) * 512)},
                           {LV2_TIME__speed, LV2_ATOM__Float, lv2test::bytesOf(1.0f)},
                           {LV2_TIME__beatsPerMinute, LV2_ATOM__Float, lv2test::bytesOf(96.0f)}});
    for (Plugged& p : plugs) {
      if (block == 30)
        for (size_t i = 0; i < 65; ++i) p.controls[i] = float((i * 37) % 11) / 10.0f;
      if (block == 60 || block == 90) p.controls[52] = block == 60 ? 0.0f : 1.0f;  // "Pitch Engine"
      p.descriptor->run(p.handle, sizes[size_t(block) % 6]);
      if (block % 50 == 49) {
        p.descriptor->deactivate(p.handle);
        p.descriptor->activate(p.handle);
      }
    }
    for (size_t c = 2; c < 4; ++c)
      for (size_t i = 0; i < sizes[size_t(block) % 6]; ++i) ASSERT_TRUE(std::isfinite(audio[c][i])) << block;
  }
  for (Plugged& p : plugs) p.descriptor->cleanup(p.handle);
}

// One instance of the plug-in as a host sets it up: instantiated for a rate and a largest block,
// every port connected (the controls at their defaults, the inputs a voiced 0.3 sawtooth at
// 220 Hz), then activated.
struct ActivatedPlugIn {
  ActivatedPlugIn(uint32_t descriptorIndex, double rate, int32_t maxBlock, float pitchEngine)
      : features(urids), events(urids), descriptor(zorbel::lv2DescriptorAt(descriptorIndex)) {
    features.addMaxBlockLength(maxBlock);
    handle = descriptor->instantiate(descriptor, rate, "/b/", features.build());
    if (handle == nullptr) return;
    instance = static_cast<zorbel::LV2Client*>(handle);
    controls.resize(size_t(instance->numParams));
    for (size_t i = 0; i < controls.size(); ++i) {
      controls[i] = float(instance->client->parameter(int(i))->getNormalized());
      descriptor->connect_port(handle, uint32_t(i), &controls[i]);
    }
    controls[vokrin::kPitchEngine] = pitchEngine;
    const uint32_t channels = uint32_t(instance->numInputs), first = uint32_t(controls.size());
    in.assign(channels, std::vector<float>(size_t(maxBlock)));
    out.assign(channels, std::vector<float>(size_t(maxBlock)));
    for (uint32_t j = 0; j < channels; ++j) {
      descriptor->connect_port(handle, first + j, in[j].data());
      descriptor->connect_port(handle, first + channels + j, out[j].data());
    }
    descriptor->connect_port(handle, first + 2 * channels, &latency);
    eventsPort = first + 2 * channels + 1;
    descriptor->connect_port(handle, eventsPort, events.sequence());
    period = float(rate / 220.0);
    descriptor->activate(handle);
  }
  ~ActivatedPlugIn() {
    if (handle == nullptr) return;
    descriptor->deactivate(handle);
    descriptor->cleanup(handle);
  }
  // The next `frames` frames of the sawtooth, then one run.
  void run(uint32_t frames) {
    for (auto& channel : in) {
      float phase = phaseAt;
      for (uint32_t i = 0; i < frames; ++i) {
        channel[i] = 0.3f * (2.0f * phase / period - 1.0f);
        phase = phase + 1.0f >= period ? phase + 1.0f - period : phase + 1.0f;
      }
    }
    for (uint32_t i = 0; i < frames; ++i) phaseAt = phaseAt + 1.0f >= period ? phaseAt + 1.0f - period : phaseAt + 1.0f;
    descriptor->run(handle, frames);
  }

  lv2test::UridMap urids;
  lv2test::FeatureSet features;
  lv2test::SequenceWriter events;
  const LV2_Descriptor* descriptor;
  LV2_Handle handle = nullptr;
  zorbel::LV2Client* instance = nullptr;
  std::vector<float> controls;
  std::vector<std::vector<float>> in, out;
  float latency = 0.0f;
  uint32_t eventsPort = 0;
  float period = 1.0f;
  float phaseAt = 0.0f;
};

// activate sizes the plug-in and the memory it takes is mapped there: the first blocks on the
// audio thread, where the engines run their first frames, take no page fault. Each fault costs
// microseconds (tens of them in a virtual machine); engine 0 alone took about 530 of them in its
// first 0.2 s at 192 kHz, and such a block cost several times a steady one.
TEST(LV2Descriptors, TheFirstBlocksAfterActivateTakeNoPageFault) {
  if (!zbtest::PageFaultProbe::available()) GTEST_SKIP() << "no per-thread fault count here";
  zbtest::takeLargeBlocksFromTheSystem();
  struct Case {
    uint32_t descriptor;  // 0 mono, 1 stereo
    double rate;
    int32_t block;
    float pitchEngine;  // normalized: engines 0, 1, 2
  };
  const Case cases[] = {
      {0, 192000.0, 4096, 0.0f}, {0, 192000.0, 4096, 0.5f}, {0, 192000.0, 4096, 1.0f}, {1, 44100.0, 512, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << ", engine " << c.pitchEngine * 2);
    ActivatedPlugIn plug(c.descriptor, c.rate, c.block, c.pitchEngine);
    ASSERT_NE(plug.handle, nullptr);
    zbtest::PageFaultProbe probe;
    // A quarter of a second: past every engine's first analysis frames.
    for (int done = 0; done < int(c.rate) / 4; done += c.block) plug.run(uint32_t(c.block));
    EXPECT_LE(probe.faults(), 4);
    for (const auto& channel : plug.out)
      for (float v : channel) ASSERT_TRUE(std::isfinite(v));
  }
}

// Host MIDI into the plug-in allocates nothing on the audio thread: not for the first message an
// instance ever gets, nor for bursts of up to 512 in a block (a controller sweep, a chord flurry).
// A bigger burst is taken whole (the queue grows then): every note-on counts.
TEST(LV2Descriptors, HostMidiFromTheFirstMessageAndInBurstsAllocatesNothing) {
  ActivatedPlugIn plug(1, 48000.0, 512, 0.5f);
  ASSERT_NE(plug.handle, nullptr);
  auto* client = static_cast<vokrin::VokrinClient*>(plug.instance->client.get());
  lv2test::SequenceWriter burst(plug.urids, 1000 * 24 + 64);
  plug.descriptor->connect_port(plug.handle, plug.eventsPort, burst.sequence());
  for (const zbtest::MidiBurst& c : zbtest::kMidiBursts) {
    SCOPED_TRACE(c.name);
    burst.clear();
    for (int i = 0; i < c.messages; ++i) burst.addMidi(c.offset(i), {0x90, uint8_t(36 + i % 60), 100});
    const int held = client->heldNoteCount;
    zbtest::AllocationProbe probe;
    plug.run(512);
    if (!c.allocates) {
      EXPECT_EQ(probe.allocations(), 0u);
    }
    EXPECT_EQ(client->heldNoteCount, held + c.messages);
  }
}

}  // namespace
