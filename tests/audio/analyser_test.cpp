#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio/analyser.h"
#include "audio/track.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace {

constexpr int N = 4096;

struct AnalyserTest : ::testing::Test {
    Analyser analyser{};
    std::vector<float> decibels = std::vector<float>(N / 2);
    void SetUp() override { analyser_init(&analyser, N); }
    void TearDown() override { analyser_destroy(&analyser); }
};

// The transform needs a power of two, and its first stages blocks of eight:
// any other size ends the program with the reason, before a read can go
// past the arrays.
TEST(AnalyserSize, OnlyPowersOfTwoFromEightAreAccepted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ORL_NO_DIALOG", "1", 1);  // the reason on standard error, never in a box
    for (int size : {0, 4, 4000, 4097})
        EXPECT_EXIT(
            {
                Analyser analyser{};
                analyser_init(&analyser, size);
            },
            testing::ExitedWithCode(1), "is not a power of two of at least 8")
            << size;
    Analyser analyser{};
    analyser_init(&analyser, 8);
    EXPECT_EQ(analyser.size, 8);
    analyser_destroy(&analyser);
}

TEST_F(AnalyserTest, ZerosReadMinusInfinityEverywhere) {
    std::vector<float> zeros(N, 0.0f);
    analyser_read(&analyser, zeros.data(), decibels.data());
    for (float d : decibels) ASSERT_TRUE(std::isinf(d) && d < 0);
}

TEST_F(AnalyserTest, ConstantSignalShowsTheWindowsCoefficients) {
    std::vector<float> ones(N, 1.0f);
    analyser_read(&analyser, ones.data(), decibels.data());
    EXPECT_NEAR(decibels[0], 20 * log10(0.42), 1e-3);
    EXPECT_NEAR(decibels[1], 20 * log10(0.25), 1e-3);
    EXPECT_NEAR(decibels[2], 20 * log10(0.04), 1e-3);
    for (int i = 3; i < N / 2; i++) ASSERT_LT(decibels[i], -100) << "bin " << i;
}

TEST_F(AnalyserTest, BinCentredSineReadsTheWindowsPeak) {
    for (int k : {3, 100, 1000, 2000}) {
        std::vector<float> samples(N);
        for (int i = 0; i < N; i++) samples[i] = (float)sin(2 * M_PI * k * i / N);
        analyser_read(&analyser, samples.data(), decibels.data());
        EXPECT_NEAR(decibels[k], 20 * log10(0.21), 0.01) << "bin " << k;
        // The periodic Blackman window leaks into two bins each side only.
        EXPECT_LT(decibels[k + 3 < N / 2 ? k + 3 : k - 3], -90) << "bin " << k;
    }
}

TEST(Fft, MatchesADirectTransform) {
    for (int n : {2, 8, 64}) {
        std::vector<float> re(n), im(n);
        std::vector<std::complex<double>> x(n);
        for (int i = 0; i < n; i++) {
            re[i] = (float)sin(i * 1.7) + 0.3f * (float)(i % 3);
            im[i] = (float)cos(i * 0.4);
            x[i] = {re[i], im[i]};
        }
        fft(re.data(), im.data(), n);
        for (int k = 0; k < n; k++) {
            std::complex<double> sum = 0;
            for (int t = 0; t < n; t++) sum += x[t] * std::polar(1.0, -2 * M_PI * k * t / n);
            ASSERT_NEAR(re[k], sum.real(), 1e-4) << "n " << n << " bin " << k;
            ASSERT_NEAR(im[k], sum.imag(), 1e-4) << "n " << n << " bin " << k;
        }
    }
    float one_re = 5, one_im = 7;
    fft(&one_re, &one_im, 1);  // nothing to do below two points
    EXPECT_EQ(one_re, 5);
    EXPECT_EQ(one_im, 7);
}

TEST_F(AnalyserTest, ReadAtPadsWithSilenceOutsideTheTrack) {
    const double rate = 48000;
    std::vector<float> track(N * 4);
    for (size_t i = 0; i < track.size(); i++) track[i] = (float)sin(i * 0.05) * 0.5f;

    // The whole window lies before the start, or past the end.
    for (double time : {0.0, (track.size() + N) / rate, 1e9, -5.0}) {
        analyser_read_at(&analyser, track.data(), track.size(), rate, time, decibels.data());
        for (float d : decibels) ASSERT_TRUE(std::isinf(d)) << "time " << time;
    }

    // Half-way into the first window: zeros, then the first samples.
    std::vector<float> expected_window(N, 0.0f), expected(N / 2);
    for (int k = N / 2; k < N; k++) expected_window[k] = track[k - N / 2];
    analyser_read(&analyser, expected_window.data(), expected.data());
    analyser_read_at(&analyser, track.data(), track.size(), rate, (N / 2) / rate, decibels.data());
    EXPECT_EQ(decibels, expected);

    // Inside the track: the N samples that end at the position.
    std::vector<float> inside(track.begin() + 1000, track.begin() + 1000 + N);
    analyser_read(&analyser, inside.data(), expected.data());
    analyser_read_at(&analyser, track.data(), track.size(), rate, (1000 + N) / rate, decibels.data());
    EXPECT_EQ(decibels, expected);
}

// The analyser's definition, written plainly: every butterfly's product in
// f64 and its results stored as f32, each stage's twiddles by recurrence from
// w = 1, the magnitude through hypot and the level through log10. The
// analyser must give exactly these values, bit for bit, however it computes
// them.
std::vector<float> reference_decibels(const float* samples, const float* window, int n) {
    std::vector<float> re(n), im(n, 0.0f), out(n / 2);
    for (int i = 0; i < n; i++) re[i] = samples[i] * window[i];
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
    }
    for (int length = 2; length <= n; length <<= 1) {
        double step_re = length == 2 ? -1.0 : cos(-2 * M_PI / length);
        double step_im = length == 2 ? -1.2246467991473532e-16 : sin(-2 * M_PI / length);
        for (int s = 0; s < n; s += length) {
            double w_re = 1.0, w_im = 0.0;
            for (int j = 0; j < length / 2; j++) {
                int a = s + j, b = a + length / 2;
                double tr = re[b] * w_re - im[b] * w_im, ti = re[b] * w_im + im[b] * w_re;
                double ar = re[a], ai = im[a];
                re[b] = (float)(ar - tr);
                im[b] = (float)(ai - ti);
                re[a] = (float)(ar + tr);
                im[a] = (float)(ai + ti);
                double next_re = w_re * step_re - w_im * step_im;
                w_im = w_re * step_im + w_im * step_re;
                w_re = next_re;
            }
        }
    }
    for (int i = 0; i < n / 2; i++) {
        double m = hypot((double)re[i], (double)im[i]) / n;
        out[i] = m > 1e-12 ? (float)(20 * log10(m)) : -std::numeric_limits<float>::infinity();
    }
    return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b, int* first) {
    for (size_t i = 0; i < a.size(); i++)
        if (memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            *first = (int)i;
            return false;
        }
    return true;
}

// Real music, a wide range of levels, and the corners: silence, single
// impulses, full scale, values near the -inf floor and subnormal samples.
TEST_F(AnalyserTest, LevelsMatchTheDefinitionBitForBit) {
    std::vector<std::vector<float>> windows;
    Track track{};
    char message[256];
    std::string path = std::string(ORL_SOURCE_DIR) + "/public/tracks/tidewell.mp3";
    ASSERT_TRUE(track_load(&track, path.c_str(), 48000, true, message, sizeof message)) << message;
    for (int k = 0; k < 160; k++) {
        uint64_t start = (track.frames - N) * k / 160;
        windows.emplace_back(track.mono + start, track.mono + start + N);
    }
    track_destroy(&track);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (float scale : {1.0f, 1e-2f, 1e-4f, 1e-6f, 1e-9f, 3e-12f, 1e-30f, 1e-40f}) {
        std::vector<float> w(N);
        for (int i = 0; i < N; i++) w[i] = scale * (uniform(random) + (float)sin(i * 0.013) * 0.5f);
        windows.push_back(w);
    }
    windows.emplace_back(N, 0.0f);
    windows.emplace_back(N, 1.0f);
    std::vector<float> impulse(N, 0.0f);
    impulse[N / 2] = 1;
    windows.push_back(impulse);
    impulse[N / 2] = 5e-9f;  // a level right at the floor in some bins
    windows.push_back(impulse);

    for (size_t k = 0; k < windows.size(); k++) {
        analyser_read(&analyser, windows[k].data(), decibels.data());
        int first = -1;
        std::vector<float> expected = reference_decibels(windows[k].data(), analyser.window, N);
        ASSERT_TRUE(same_bits(decibels, expected, &first))
            << "window " << k << " bin " << first << ": " << decibels[first] << " against " << expected[first];
    }
}

}  // namespace
