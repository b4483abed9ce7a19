// µ-law coding against the values of the G.711 tables, and the packets the
// encoder makes from a device's frames in each sample format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sound/mulaw.h"
#include "sound/packet_encoder.h"

namespace {

// The sample value whose product with 32767 truncates to s.
float valueOf(int s) { return (s + (s < 0 ? -0.5f : 0.5f)) / 32767.0f; }

// One row of the encoding table: the name that becomes the test's suffix, a value on the 16-bit
// scale, and the µ-law byte it must encode to.
struct Coded {
  const char* name;
  int linear;
  int byte;
};

class MuLawEncode : public testing::TestWithParam<Coded> {};

TEST_P(MuLawEncode, MatchesTheTable) {
  // The integer is turned into a float before encoding. For example, 124 becomes 124.5/32767,
  // which multiplied back by 32767 is 124.5 and truncates to 124, giving 0xEF.
  EXPECT_EQ(hv::encodeMuLaw(valueOf(GetParam().linear)), GetParam().byte) << GetParam().linear;
}

// Each segment starts where the biased magnitude reaches the next power of
// two: 2^(e+7) - 132.
INSTANTIATE_TEST_SUITE_P(Edges, MuLawEncode,
                         testing::Values(Coded{"zero", 0, 0xFF}, Coded{"one", 1, 0xFF},
                                         Coded{"seg0_top", 123, 0xF0}, Coded{"seg1_start", 124, 0xEF},
                                         Coded{"seg1_top", 379, 0xE0}, Coded{"seg2_start", 380, 0xDF},
                                         Coded{"seg3_start", 892, 0xCF}, Coded{"seg4_start", 1916, 0xBF},
                                         Coded{"seg5_start", 3964, 0xAF}, Coded{"seg6_start", 8060, 0x9F},
                                         Coded{"seg7_start", 16252, 0x8F}, Coded{"clip", 32635, 0x80},
                                         Coded{"above_clip", 32700, 0x80}, Coded{"minus_one", -1, 0x7F},
                                         Coded{"neg_seg1_start", -124, 0x6F}, Coded{"neg_seg7_start", -16252, 0x0F},
                                         Coded{"neg_clip", -32700, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

// ±1.0 land on the clip bytes 0x80 and 0x00. Both zero codes, positive 0xFF and negative 0x7F,
// decode to 0.
TEST(MuLaw, FullScaleAndSilence) {
  EXPECT_EQ(hv::encodeMuLaw(1.0f), 0x80);
  EXPECT_EQ(hv::encodeMuLaw(-1.0f), 0x00);
  EXPECT_EQ(hv::encodeMuLaw(0.0f), 0xFF);
  EXPECT_EQ(hv::decodeMuLaw(0xFF), 0);
  EXPECT_EQ(hv::decodeMuLaw(0x7F), 0);
}

TEST(MuLaw, DecodesTheTableValues) {
  // Pairs of byte and decoded value, with mirrored signs, such as 0x80/0x00 at ±32124 and
  // 0xFE/0x7E at ±8.
  const std::pair<int, int> table[] = {{0x80, 32124}, {0x00, -32124}, {0x8F, 16764}, {0xEF, 132},
                                       {0xF0, 120},   {0xFE, 8},      {0x7E, -8},    {0x6F, -132}};
  for (const auto& [byte, linear] : table) EXPECT_EQ(hv::decodeMuLaw(std::uint8_t(byte)), linear) << byte;
}

TEST(MuLaw, EveryByteDecodesToAValueThatEncodesBack) {
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == 0x7F) continue;  // negative zero comes back as positive zero
    const int linear = hv::decodeMuLaw(std::uint8_t(byte));
    // Decoding and then encoding must give back the same byte for all 256 codes except 0x7F.
    EXPECT_EQ(hv::encodeMuLaw(valueOf(linear)), byte) << byte;
  }
}

// Gathers what the encoder's sink is called with, copying the kPacketSamples bytes of each packet
// and its level at the time of the call. The returned callback holds this, so the Packets must
// outlive the encoder.
struct Packets {
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<double> levels;
  hv::PacketEncoder::Packet sink() {
    return [this](const std::uint8_t* mulaw, double level) {
      data.emplace_back(mulaw, mulaw + hv::kPacketSamples);
      levels.push_back(level);
    };
  }
};

TEST(PacketEncoder, FloatStereo48kMakesOnePacketPer960FramesAtFullLevel) {
  Packets packets;
  hv::PacketEncoder encoder({hv::SampleKind::Float32, 2, 48000}, packets.sink());
  // A full-scale square wave, both channels alike, in blocks of odd sizes.
  std::vector<float> frames(2 * 4800);
  // Each channel stays at one level for 24 frames and then flips, so it takes only the values
  // ±1.0. Those encode to 0x80 and 0x00, and every packet's level is 1.0.
  for (std::size_t i = 0; i < 4800; ++i) frames[2 * i] = frames[2 * i + 1] = (i / 24) % 2 ? 1.0f : -1.0f;
  // 959 frames make no packet and one more frame makes the first, so the encoder carries partial
  // input across add calls.
  encoder.add(frames.data(), 959, false);
  EXPECT_TRUE(packets.data.empty());
  encoder.add(frames.data() + 2 * 959, 1, false);
  ASSERT_EQ(packets.data.size(), 1u);
  encoder.add(frames.data() + 2 * 960, 4800 - 960, false);
  // 4800 frames at 960 per packet make exactly 5 packets.
  ASSERT_EQ(packets.data.size(), 5u);
  for (const double level : packets.levels) EXPECT_DOUBLE_EQ(level, 1.0);
  for (const auto byte : packets.data[0]) EXPECT_TRUE(byte == 0x80 || byte == 0x00);
}

TEST(PacketEncoder, KeepsSixteenThousandSamplesOfEverySecond) {
  for (const std::uint32_t rate : {44100u, 48000u, 16000u, 22050u, 96000u}) {
    Packets packets;
    hv::PacketEncoder encoder({hv::SampleKind::Int16, 1, rate}, packets.sink());
    // One second of silence at each rate, including 44100 and 22050, which are not multiples of
    // 16000, must give 50 packets, so each packet spans 20 ms of input.
    std::vector<std::int16_t> second(rate, 0);
    encoder.add(second.data(), second.size(), false);
    EXPECT_EQ(packets.data.size(), 50u) << rate;
  }
}

struct FormatCase {
  const char* name;
  hv::SampleKind kind;
  // For example, the int16 frame {0x00, 0x20} is 0x2000 = 8192, a quarter of 32768. The int24
  // frame 0x200000 and the int32 frame 0x20000000 are quarters of their full scale too.
  std::vector<std::uint8_t> frame;  // one frame, little-endian
  int byte;
  double level;
};

class PacketEncoderFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(PacketEncoderFormat, ConvertsToTheSameValue) {
  const auto& c = GetParam();
  Packets packets;
  const hv::CaptureFormat format{c.kind, 1, 16000};
  hv::PacketEncoder encoder(format, packets.sink());
  std::vector<std::uint8_t> frames;
  // At 16000 Hz mono, exactly kPacketSamples copies of the single frame fill one packet.
  for (std::size_t i = 0; i < hv::kPacketSamples; ++i) frames.insert(frames.end(), c.frame.begin(), c.frame.end());
  encoder.add(frames.data(), hv::kPacketSamples, false);
  ASSERT_EQ(packets.data.size(), 1u);
  EXPECT_EQ(packets.data[0][0], c.byte);
  EXPECT_NEAR(packets.levels[0], c.level, 1e-6);
}

// Copies the float's bytes as they lie in memory, which the cases take as little-endian.
std::vector<std::uint8_t> bytesOf(float value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// 0.25 of full scale is 0x9F (segment 6) with a level of 0.75; -0.5 is 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Formats, PacketEncoderFormat,
    testing::Values(FormatCase{"float", hv::SampleKind::Float32, bytesOf(0.25f), 0x9F, 0.75},
                    FormatCase{"float_nan", hv::SampleKind::Float32,
                               bytesOf(std::numeric_limits<float>::quiet_NaN()), 0xFF, 0.0},
                    FormatCase{"float_over", hv::SampleKind::Float32, bytesOf(4.0f), 0x80, 1.0},
                    FormatCase{"int16", hv::SampleKind::Int16, {0x00, 0x20}, 0x9F, 0.75},
                    FormatCase{"int16_negative", hv::SampleKind::Int16, {0x00, 0xC0}, 0x0F, 1.0},
                    FormatCase{"int24", hv::SampleKind::Int24, {0x00, 0x00, 0x20}, 0x9F, 0.75},
                    FormatCase{"int32", hv::SampleKind::Int32, {0x00, 0x00, 0x00, 0x20}, 0x9F, 0.75},
                    FormatCase{"int32_min", hv::SampleKind::Int32, {0x00, 0x00, 0x00, 0x80}, 0x00, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketEncoder, AveragesChannelsAndTakesSilenceAsZero) {
  Packets packets;
  hv::PacketEncoder encoder({hv::SampleKind::Float32, 2, 16000}, packets.sink());
  std::vector<float> frames(2 * hv::kPacketSamples);
  for (std::size_t i = 0; i < hv::kPacketSamples; ++i) {
    // 1.0 and -0.5 average to 0.25, which is checked against encodeMuLaw(0.25f) and a level of
    // 0.75.
    frames[2 * i] = 1.0f;
    frames[2 * i + 1] = -0.5f;
  }
  encoder.add(frames.data(), hv::kPacketSamples, false);
  // A null frame pointer with the flag set is taken as a silent block. It yields a packet of all
  // 0xFF bytes, the positive zero code, with level 0.
  encoder.add(nullptr, hv::kPacketSamples, true);
  ASSERT_EQ(packets.data.size(), 2u);
  EXPECT_EQ(packets.data[0][0], hv::encodeMuLaw(0.25f));
  EXPECT_NEAR(packets.levels[0], 0.75, 1e-6);
  EXPECT_EQ(packets.data[1], std::vector<std::uint8_t>(hv::kPacketSamples, 0xFF));
  EXPECT_EQ(packets.levels[1], 0.0);
}

// A format with zero channels or a zero rate must make the constructor throw a runtime_error
// carrying this fixed message.
TEST(PacketEncoder, RefusesAFormatWithoutChannelsOrRate) {
  for (const hv::CaptureFormat format : {hv::CaptureFormat{hv::SampleKind::Float32, 0, 48000},
                                         hv::CaptureFormat{hv::SampleKind::Int16, 2, 0}}) {
    try {
      hv::PacketEncoder encoder(format, [](const std::uint8_t*, double) {});
      // Reached only when the constructor did not throw.
      ADD_FAILURE();
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "Ses aygıtının biçimi desteklenmiyor.");
    }
  }
}

}  // namespace
