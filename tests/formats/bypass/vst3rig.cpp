// The bypass rig on the VST3 client and its fake host.
#include "formats/bypass/rig.h"
#include "formats/vst3/harness.h"

namespace zbtest {
namespace {

class VST3BypassRig : public BypassRig {
 public:
  // The harness runs on the plug-in's own client, and activate sets up processing for the channel
  // count, rate and largest block before any run.
  VST3BypassRig(int32_t channels, double rate, int32_t maxBlock) : h(Harness::OwnClient{}), channels(channels) {
    h.activate(channels, rate, maxBlock);
  }
  int32_t latency() override { return int32_t(h.plug->getLatencySamples()); }
  void run(float* const* in, float* const* out, int32_t frames, int32_t toggleAt, bool bypass) override {
    ParamChanges changes;
    // The switch is one parameter point at toggleAt within the block, 1 for bypassed and 0 for
    // active; with no switch the change list stays empty.
    if (toggleAt >= 0) changes.add(zorbel::kBypassParamID, {{toggleAt, bypass ? 1.0 : 0.0}});
    // The harness's buffer record takes non-const channel pointers, hence the casts; input and
    // output both use the rig's channel count.
    h.run({const_cast<float**>(in), channels, const_cast<float**>(out), channels, frames, &changes});
  }

 private:
  Harness h;
  int32_t channels;
};

}  // namespace

std::unique_ptr<BypassRig> makeVST3BypassRig(int32_t channels, double rate, int32_t maxBlock) {
  return std::make_unique<VST3BypassRig>(channels, rate, maxBlock);
}

}  // namespace zbtest
