// The bypass rig on the AAX effect object and its ACF test host.
#include <cstdlib>

#include "formats/aax/harness.h"
#include "formats/bypass/rig.h"

namespace zbtest {
namespace {

// Runs one AAX effect through the bypass table's interface, switching the bypass through the
// master bypass parameter and reading the latency back from the host's recorded calls.
class AAXBypassRig : public BypassRig {
 public:
  AAXBypassRig(int32_t channels, double rate) : channels(channels) {
    // Mono stem for one channel and stereo for any other count; input and output share it, and the
    // host fields are filled before initialize is called.
    const uint32_t stem = channels == 1 ? AAX_eStemFormat_Mono : AAX_eStemFormat_Stereo;
    effect.host.inputStemFormat = stem;
    effect.host.outputStemFormat = stem;
    effect.host.sampleRate = float(rate);
    effect.initialize();
  }
  int32_t latency() override {
    // The last latency the plug-in set on its controller.
    const std::string mark = "SetSignalLatency(";
    // The recorded calls are walked newest first, so a later SetSignalLatency wins over an earlier
    // one; atoi reads the digits right after the opening parenthesis, and -1 means none was
    // recorded.
    for (auto call = effect.host.calls.rbegin(); call != effect.host.calls.rend(); ++call) {
      const size_t at = call->find(mark);
      if (at != std::string::npos) return int32_t(std::atoi(call->c_str() + at + mark.size()));
    }
    return -1;
  }
  void run(float* const* in, float* const* out, int32_t frames, int32_t toggleAt, bool bypass) override {
    // The master bypass has no frame offset: the value is set before the whole block renders, so
    // the switch can only land at the block's first frame.
    if (toggleAt >= 0) effect.params->SetParameterNormalizedValue("MasterBypassID", bypass ? 1.0 : 0.0);
    effect.render(in, channels, out, channels, frames);
  }

 private:
  Effect effect;
  int32_t channels;
};

}  // namespace

std::unique_ptr<BypassRig> makeAAXBypassRig(int32_t channels, double rate, int32_t) {
  return std::make_unique<AAXBypassRig>(channels, rate);
}

}  // namespace zbtest
