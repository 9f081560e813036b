// One plug-in instance of a format whose bypass the plug-in carries out itself, driven block by
// block the way that format's hosts drive it, for the bypass table (bypass_test.cpp). Each format's
// rig lives in its own file, on that format's test host.
#pragma once

#include <cstdint>
#include <memory>

namespace zbtest {

class BypassRig {
 public:
  virtual ~BypassRig() = default;
  // The latency the plug-in reported to the host.
  virtual int32_t latency() = 0;
  // One host block of `frames` frames on `channels` input and output channels. When toggleAt is
  // not negative, the host switches the bypass to `bypass` at that frame of the block, as the
  // format can: the VST3 host sends the parameter's point at that offset, the AAX host sets the
  // master bypass before the block.
  virtual void run(float* const* in, float* const* out, int32_t frames, int32_t toggleAt, bool bypass) = 0;
};

// The plug-in's own client, its processing set up for `channels` (1 or 2) at `rate` with host
// blocks of at most maxBlock frames.
std::unique_ptr<BypassRig> makeVST3BypassRig(int32_t channels, double rate, int32_t maxBlock);
std::unique_ptr<BypassRig> makeAAXBypassRig(int32_t channels, double rate, int32_t maxBlock);

}  // namespace zbtest
