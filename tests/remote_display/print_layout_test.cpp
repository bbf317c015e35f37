#include "remote_display/session/print_layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace remote_display {
namespace {

struct LayoutCase {
  const char* name;
  PrintMeasures measures;
  int32_t sourceWidth;
  int32_t sourceHeight;
  PrintDestination expected;
};

// The case's name in test logs, instead of its bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// screen dpi x/y, printer dpi x/y, printable w/h, offsets x/y
constexpr PrintMeasures Measures(int32_t dx, int32_t dy, int32_t px, int32_t py, int32_t pw,
                                 int32_t ph, int32_t ox, int32_t oy) {
  return PrintMeasures{dx, dy, px, py, pw, ph, ox, oy};
}

const LayoutCase kCases[] = {
    // 320 × 240 at 600 over 96 dpi: 2000 × 1500 after scaling, 3000 × 2250 after the
    // enlargement; a page wide enough keeps it.
    {"SmallScreenFitsPage", Measures(96, 96, 600, 600, 4800, 6600, 0, 0), 320, 240, {0, 0, 3000, 2250}},
    // The same picture on a narrower page is fitted to its width, keeping the ratio.
    {"SmallScreenFittedToWidth", Measures(96, 96, 600, 600, 2400, 6600, 0, 0), 320, 240, {0, 0, 2400, 1800}},
    // 1024 × 768 with offsets of 100: 6500 × 4900, then 9700 × 7300, then the width fit
    // gives 4600 wide (R 4700) and B 3550; the height fit changes nothing.
    {"LargeScreenWithOffsets", Measures(96, 96, 600, 600, 4800, 6600, 100, 100), 1024, 768, {100, 100, 4700, 3550}},
    // A landscape page: the width fit leaves B at 4900, above 4800, so the height fit
    // shrinks the width again: R = 100 + trunc(6400 × 4600 / 4800).
    {"WidthThenHeightFit", Measures(96, 96, 600, 600, 6600, 4800, 100, 100), 1024, 768, {100, 100, 6233, 4700}},
    // A tall picture that only the height fit touches.
    {"HeightFitOnly", Measures(96, 96, 96, 96, 1000, 1200, 0, 0), 100, 1000, {0, 0, 120, 1200}},
    // Different horizontal and vertical resolutions scale each axis by its own factor.
    {"AnisotropicPrinter", Measures(96, 96, 192, 96, 10000, 10000, 0, 0), 100, 100, {0, 0, 300, 150}},
    // 126 / 120 is 1.05 in exact arithmetic but just below it in single precision, so
    // 800 pixels scale to 839.99994 and truncate to 839 (double precision gives 840);
    // 600 pixels round back up to exactly 630.
    {"SinglePrecisionFactors", Measures(120, 120, 126, 126, 10000, 10000, 0, 0), 800, 600, {0, 0, 1258, 945}},
    // The enlargement truncates: 3 × 1.5 = 4.5 becomes 4.
    {"EnlargementTruncates", Measures(96, 96, 96, 96, 1000, 1000, 0, 0), 3, 3, {0, 0, 4, 4}},
    // No update yet: an empty source gives an empty destination at the offsets, and the
    // fit never divides by its zero extent even when the offset lies beyond the page.
    {"EmptySource", Measures(96, 96, 600, 600, 4800, 6600, 100, 100), 0, 0, {100, 100, 100, 100}},
    {"EmptySourceOffsetBeyondPage", Measures(96, 96, 600, 600, 50, 50, 100, 100), 0, 0, {100, 100, 100, 100}},
    // A broken screen resolution gives nothing to print rather than a division by zero.
    {"ZeroScreenResolution", Measures(0, 96, 600, 600, 4800, 6600, 10, 20), 320, 240, {10, 20, 10, 20}},
};

class PrintLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PrintLayoutTest, DestinationMatches) {
  const LayoutCase& c = GetParam();
  const PrintDestination d = ComputePrintDestination(c.measures, c.sourceWidth, c.sourceHeight);
  EXPECT_EQ(d.left, c.expected.left);
  EXPECT_EQ(d.top, c.expected.top);
  EXPECT_EQ(d.right, c.expected.right);
  EXPECT_EQ(d.bottom, c.expected.bottom);
}

std::string CaseName(const ::testing::TestParamInfo<LayoutCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, PrintLayoutTest, ::testing::ValuesIn(kCases), CaseName);

TEST(PrintLayout, FittedPictureStaysInsidePrintableMargins) {
  // Whatever the source, after the fits the picture lies between the offsets and the
  // printable extent less the offset.
  const PrintMeasures m = Measures(96, 96, 600, 600, 4800, 6600, 100, 150);
  for (int32_t w : {1, 320, 640, 1024, 4000}) {
    for (int32_t h : {1, 240, 480, 768, 4000}) {
      const PrintDestination d = ComputePrintDestination(m, w, h);
      EXPECT_LE(d.right, m.printableWidth - m.offsetX) << w << "x" << h;
      EXPECT_LE(d.bottom, m.printableHeight) << w << "x" << h;
      EXPECT_FALSE(d.empty()) << w << "x" << h;
    }
  }
}

TEST(PrintLayout, PageNarrowerThanItsMarginsGivesAnEmptyDestination) {
  // pw − 2 × ox is negative: the destination is inverted and must count as empty.
  const PrintDestination d =
      ComputePrintDestination(Measures(96, 96, 600, 600, 150, 6600, 100, 100), 320, 240);
  EXPECT_TRUE(d.empty());
}

// Sources and measures far outside any screen or printer, which 32-bit sums and
// float-to-integer conversions could not hold: the result is still on the page (or
// empty where the page has no room), and nothing overflows on the way (the sanitizer
// build checks that).
struct HostileCase {
  const char* name;
  PrintMeasures measures;
  int32_t sourceWidth;
  int32_t sourceHeight;
  bool empty;  // else the picture lies within the printable margins
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = INT32_MIN;

const HostileCase kHostileCases[] = {
    {"LargestSource", Measures(96, 96, 600, 600, 4800, 6600, 100, 100), kMax, kMax, false},
    // Fitted to the page, one row (or column) of that length is thinner than a pixel.
    {"LargestWidthOneRow", Measures(96, 96, 600, 600, 4800, 6600, 100, 100), kMax, 1, true},
    {"LargestHeightOneColumn", Measures(96, 96, 600, 600, 4800, 6600, 100, 100), 1, kMax, true},
    {"LargestPrinterResolution", Measures(1, 1, kMax, kMax, 4800, 6600, 0, 0), 1024, 768, false},
    {"SmallestSource", Measures(96, 96, 600, 600, 4800, 6600, 100, 100), kMin, kMin, true},
    {"LargestOffsets", Measures(96, 96, 600, 600, 4800, 6600, kMax, kMax), 1024, 768, true},
    {"SmallestOffsets", Measures(96, 96, 600, 600, 4800, 6600, kMin, kMin), 1024, 768, false},
    {"NegativePage", Measures(96, 96, 600, 600, kMin, kMin, 0, 0), 1024, 768, true},
    {"NegativePrinterResolution", Measures(96, 96, kMin, kMin, 4800, 6600, 0, 0), 1024, 768, true},
};

class HostilePrintLayout : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePrintLayout, StaysOnThePageOrEmpty) {
  const HostileCase& c = GetParam();
  const PrintDestination d = ComputePrintDestination(c.measures, c.sourceWidth, c.sourceHeight);
  EXPECT_EQ(d.left, c.measures.offsetX);
  EXPECT_EQ(d.top, c.measures.offsetY);
  if (c.empty) {
    EXPECT_TRUE(d.empty()) << d.right << " " << d.bottom;
    return;
  }
  ASSERT_FALSE(d.empty()) << d.right << " " << d.bottom;
  EXPECT_LE(int64_t{d.right}, int64_t{c.measures.printableWidth} - c.measures.offsetX);
  EXPECT_LE(d.bottom, c.measures.printableHeight);
}

std::string HostileName(const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, HostilePrintLayout, ::testing::ValuesIn(kHostileCases), HostileName);

}  // namespace
}  // namespace remote_display
