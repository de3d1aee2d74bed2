#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio/analyser.h"

namespace {

constexpr int N = 4096;

struct AnalyserTest : ::testing::Test {
    Analyser analyser{};
    std::vector<float> decibels = std::vector<float>(N / 2);
    void SetUp() override { analyser_init(&analyser, N); }
    void TearDown() override { analyser_destroy(&analyser); }
};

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

}  // namespace
