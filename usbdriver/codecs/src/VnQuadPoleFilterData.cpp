// The filter object and its RIAA coefficient sets.
#include "codecs/VnQuadPoleFilterData.h"

#include <cstdint>
#include <new>

#include "vncore/Trace.h"

namespace {

// One rate's coefficients for the recurrence in PairFilter::step. Index 0 weights the newest of
// the four past inputs or outputs. Both sums are added, so the feedback values already carry their
// sign, and a fourth entry of 0 leaves that delay without effect.
struct RiaaSet {
  double mFeedForward[4];
  double mFeedback[4];
  double mGain;
};

constexpr RiaaSet kRiaa44100{
    {1.0688158831, -0.8623682338, -0.9311841169, 0}, {0.7287365434, 0.9981248151, -0.7306117283, 0}, 1132462.08};
constexpr RiaaSet kRiaa44100UpSampling{{2.0349993445, 0.1049980335, -1.8950019665, -0.9650006555},
                                       {0.75031045, 1.089753595, -0.75086336, -0.090306504},
                                       483938.79552};
constexpr RiaaSet kRiaa48000{
    {1.063397792, -0.873204416, -0.936602208, 0}, {0.7483994931, 0.9984012021, -0.749998291, 0}, 1048576};
constexpr RiaaSet kRiaa48000UpSampling{{2.032200911, 0.096602733, -1.903397267, -0.967799089},
                                       {0.667873563, 1.171989885, -0.668382568, -0.172498891},
                                       484274.33984};
constexpr RiaaSet kRiaa88200{
    {1.0349993445, -0.930001311, -0.9650006555, 0}, {0.8557748235, 0.9994998397, -0.8562749838, 0}, 437969.22368};
constexpr RiaaSet kRiaa96000{
    {1.0322009111, -0.9355981778, -0.9677990889, 0}, {0.8667859301, 0.999575444, -0.8672104861, 0}, 403911.4752};

// 2^31, the divisor that takes the sample -2147483648 to -1.0.
constexpr double kInputScale = 2147483648.0;

struct RiaaChoice {
  const RiaaSet* mpSet;  // null: the rate has no set
  // createRIAA picks the filter function by this flag, not by its own argument, so that set and
  // function match.
  bool mUpSampling;
};

// 88200 and 96000 Hz have one set, run by the plain function whatever was asked for.
RiaaChoice chooseRiaaSet(std::uint32_t rate, bool upsampling) {
  switch (rate) {
    case 44100:
      return {upsampling ? &kRiaa44100UpSampling : &kRiaa44100, upsampling};
    case 48000:
      return {upsampling ? &kRiaa48000UpSampling : &kRiaa48000, upsampling};
    case 88200:
      return {&kRiaa88200, false};
    case 96000:
      return {&kRiaa96000, false};
    default:
      return {nullptr, false};
  }
}

// Both channels of a pair are filtered in one register of two doubles, so each value is stored
// twice.
void storePairs(double (&pairs)[4][2], const double (&values)[4]) {
  for (int k = 0; k < 4; ++k) {
    pairs[k][0] = values[k];
    pairs[k][1] = values[k];
  }
}

void clearPairs(double (&pairs)[4][2]) {
  for (auto& pair : pairs) {
    pair[0] = 0;
    pair[1] = 0;
  }
}

}  // namespace

VnQuadPoleFilterData::VnQuadPoleFilterData()
    : mpCoefficients(nullptr), mpSource(nullptr), mpDestination(nullptr), mCount(0), mStorage{} {
  // mpCoefficients stays null until createRIAA runs, and the filter functions return at once while
  // it is null.
  new (alignedStorage()) VnQuadPoleCoefficients{};
}

std::byte* VnQuadPoleFilterData::alignedStorage() {
  const auto address = reinterpret_cast<std::uintptr_t>(mStorage);
  // With an alignment of 16, an address 4 past a boundary moves on by 12; the outer remainder
  // keeps an aligned address where it is instead of moving it by 16.
  return mStorage + ((kAlignment - address % kAlignment) % kAlignment);
}

void VnQuadPoleFilterData::alignCoefficients() {
  mpCoefficients = std::launder(reinterpret_cast<VnQuadPoleCoefficients*>(alignedStorage()));
}

// Prepares the coefficient block and returns the function to run on it, or null when the channels
// or the rate don't fit. firstChannel is only range-checked: the filter functions take samples 0
// and 1 of each frame from mpSource.
VnQuadPoleFilterFn VnQuadPoleFilterData::createRIAA(std::uint32_t rate, std::uint32_t channels, bool upsampling,
                                                    std::uint32_t firstChannel) {
  Core::debugPrint("VnQuadPoleFilterData::createRIAA freq:%d chan:%d\n", static_cast<int>(rate),
                   static_cast<int>(channels));
  alignCoefficients();
  VnQuadPoleCoefficients& block = *mpCoefficients;
  block.mInputScale[0] = kInputScale;
  block.mInputScale[1] = kInputScale;
  block.mChannels = channels;
  // The test for fewer than 2 channels comes first because the unsigned channels - 2 would wrap.
  // With 4 channels, firstChannel may be 0 to 2, leaving room for the pair's second channel.
  if (channels < 2 || channels - 2 < firstChannel) {
    return nullptr;
  }
  const RiaaChoice choice = chooseRiaaSet(rate, upsampling);
  if (choice.mpSet == nullptr) {
    block.mGain[0] = 0;
    for (int k = 0; k < 4; ++k) {
      block.mFeedForward[k][0] = 0;
      block.mFeedback[k][0] = 0;
    }
    return nullptr;
  }
  storePairs(block.mFeedForward, choice.mpSet->mFeedForward);
  storePairs(block.mFeedback, choice.mpSet->mFeedback);
  block.mGain[0] = choice.mpSet->mGain;
  block.mGain[1] = choice.mpSet->mGain;
  // The filter functions carry these histories from one call to the next, so each successful
  // createRIAA restarts the filter from silence.
  clearPairs(block.mInputHistory);
  clearPairs(block.mOutputHistory);
  // The upsampling function steps twice per frame, first with the sample and then with zero, and
  // writes only the second result.
  if (choice.mUpSampling) {
    Core::debugPrint("VnQuadPoleFilterFunction_UpSampling_SSE\n");
    return VnQuadPoleFilterFunction_UpSampling_SSE;
  }
  Core::debugPrint("VnQuadPoleFilterFunction_SSE\n");
  return VnQuadPoleFilterFunction_SSE;
}
