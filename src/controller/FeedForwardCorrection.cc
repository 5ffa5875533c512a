/*
 * Per-sample correction arithmetic: addLearned folds one learned value into a whole-digit
 * correction, and sum applies it over an array, writing the correction and the firmware total and
 * tallying learned samples that are not finite.
 */
#include "controller/FeedForwardCorrection.h"

#include "common/TableNumerics.h"

#include <cmath>

namespace FeedForwardCorrection {

  std::int32_t addLearned(std::int32_t correction, float learned) {
    if(!std::isfinite(learned)) return correction;
    // single precision on purpose: beyond 2^24 the correction loses its last digits, as the firmware tables
    // have always been computed
    const float sum = static_cast<float>(correction) + learned;
    return TableNumerics::saturatingTruncation<std::int32_t>(sum);
  }

  Unusable sum(const Components& components, std::span<std::int32_t> correction, std::span<double> total) {
    Unusable unusable;
    const bool applyUser = !components.user.empty();
    const bool applyLearned = !components.learned.empty();
    for(std::size_t i = 0; i < components.generated.size(); ++i) {
      std::int32_t value = applyUser ? components.user[i] : 0;
      if(applyLearned) {
        const float learned = components.learned[i];
        // The counter rises only for non-finite samples, and index and value are kept for the
        // first: learned {1, NaN, 2, inf} gives count 2, firstIndex 1.
        if(!std::isfinite(learned) && unusable.count++ == 0) {
          unusable.firstIndex = i;
          unusable.firstValue = learned;
        }
        value = addLearned(value, learned);
      }
      correction[i] = value;
      total[i] = static_cast<double>(value) + components.generated[i];
    }
    return unusable;
  }

} // namespace FeedForwardCorrection
