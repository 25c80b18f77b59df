// The worker's pure steps on their own: keeping samples in bounds and folding channels
// into stereo by their places.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sound/fold.h"

namespace {

using vorl::snd::Speaker;

constexpr float kHalf = 0.70710678f;  // -3 dB

TEST(KeepFinite, BoundsWhatIsDamagedAndLeavesTheRest) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> s = {0.5f, -1.0f, 64.0f, -64.0f, 64.5f, -1e30f, inf, -inf, nan, -nan, 0.0f, -0.0f};
  const std::vector<float> want = {0.5f, -1.0f, 64.0f, -64.0f, 64.0f, -64.0f, 64.0f, -64.0f, 0.0f, 0.0f, 0.0f, -0.0f};
  vorl::snd::keep_finite(s.data(), s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i], want[i]) << i;
    EXPECT_EQ(std::signbit(s[i]), std::signbit(want[i])) << i;
  }
  // A step with nothing out of bounds is left exactly as it was.
  std::vector<float> clean = {0.25f, -0.75f, 1.5f, -0.0f};
  const std::vector<float> before = clean;
  vorl::snd::keep_finite(clean.data(), clean.size());
  EXPECT_EQ(clean, before);
}

TEST(FoldFor, SharesEachChannelByItsPlaceWithoutClipping) {
  const float five = 1.0f / (1.0f + 2 * kHalf);  // FL, FC and BL together on the left
  struct Case {
    const char* name;
    std::vector<Speaker> layout;
    std::vector<float> fold;  // per channel: left, right
  } cases[] = {
      {"mono", {Speaker::mono}, {1, 1}},
      {"stereo", {Speaker::front_left, Speaker::front_right}, {1, 0, 0, 1}},
      {"5.1",
       {Speaker::front_left, Speaker::front_right, Speaker::front_center, Speaker::lfe, Speaker::back_left,
        Speaker::back_right},
       {five, 0, 0, five, kHalf * five, kHalf * five, 0, 0, kHalf * five, 0, 0, kHalf * five}},
      {"unknown pairs", {Speaker::unknown, Speaker::unknown}, {kHalf, 0, 0, kHalf}},
      {"lfe alone", {Speaker::lfe, Speaker::lfe}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> fold = vorl::snd::fold_for(c.layout);
    ASSERT_EQ(fold.size(), c.fold.size());
    for (size_t i = 0; i < fold.size(); ++i) EXPECT_NEAR(fold[i], c.fold[i], 1e-6) << i;
    float left = 0, right = 0;
    for (size_t ch = 0; ch < c.layout.size(); ++ch) {
      left += fold[2 * ch];
      right += fold[2 * ch + 1];
    }
    if (c.layout.size() > 1) {
      EXPECT_LE(left, 1.0f + 1e-6f);
      EXPECT_LE(right, 1.0f + 1e-6f);
    }
  }
  EXPECT_TRUE(vorl::snd::is_plain_stereo(vorl::snd::fold_for({Speaker::front_left, Speaker::front_right})));
  EXPECT_FALSE(vorl::snd::is_plain_stereo(vorl::snd::fold_for({Speaker::front_right, Speaker::front_left})));
  EXPECT_FALSE(vorl::snd::is_plain_stereo(vorl::snd::fold_for({Speaker::mono})));
}

TEST(ToStereo, MixesEveryFrameByTheFold) {
  // One channel goes to both sides as it is.
  const std::vector<float> mono = {0.5f, -0.25f};
  std::vector<float> out(4);
  vorl::snd::to_stereo(mono.data(), out.data(), 2, 1, vorl::snd::fold_for({Speaker::mono}));
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));

  // Three channels, FL FR FC: the centre on both sides.
  const std::vector<Speaker> three = {Speaker::front_left, Speaker::front_right, Speaker::front_center};
  const std::vector<float> fold = vorl::snd::fold_for(three);
  const std::vector<float> in = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  out.assign(4, -1.0f);
  vorl::snd::to_stereo(in.data(), out.data(), 2, 3, fold);
  EXPECT_FLOAT_EQ(out[0], fold[0]);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], fold[4]);
  EXPECT_FLOAT_EQ(out[3], fold[5]);
  EXPECT_FLOAT_EQ(out[2], out[3]);
}

}  // namespace
