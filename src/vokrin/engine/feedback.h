// vokrin.engine.feedback: the level record the audio thread queues for the editor's meters,
// about 20 a second.
#pragma once

#include <cstdint>

namespace vokrin {

struct FeedbackData {
  int64_t counter = 0;        // serial number; a dropped record leaves a gap
  float peakLevel = 0.0f;     // output peak, held 0.2 s then released toward the average, linear
  float averageLevel = 0.0f;  // output level smoothed over 0.4 s, linear
  float gain = 1.0f;          // gate gain x compressor gain without make-up; 1 = no reduction
};

}  // namespace vokrin
