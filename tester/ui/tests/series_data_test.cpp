#include "tester/ui/series_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ostrel::ui {
namespace {

const double kGap = std::nan("");

// The decimation written out the slow, obvious way: bucket the window's values by column, take
// each column's first smallest and first largest value, and break the line where a gap lies between
// the last value of one column and the first value of the next.
std::vector<PlotPoint> reference(const SeriesData& s, double t0, double t1, int columns) {
    std::vector<std::vector<std::size_t>> buckets(static_cast<std::size_t>(columns));
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.time(i) < t0 || s.time(i) > t1 || std::isnan(s.value(i))) continue;
        const double at = t1 > t0 ? (s.time(i) - t0) / (t1 - t0) * columns : 0.0;
        const int c = std::min(columns - 1, std::max(0, static_cast<int>(at)));
        buckets[static_cast<std::size_t>(c)].push_back(i);
    }
    std::vector<PlotPoint> out;
    std::size_t lastValue = 0;
    bool any = false;
    for (const auto& bucket : buckets) {
        if (bucket.empty()) continue;
        if (any) {
            for (std::size_t j = lastValue + 1; j < bucket.front(); ++j) {
                if (std::isnan(s.value(j))) {
                    out.push_back({s.time(bucket.front()), kGap});
                    break;
                }
            }
        }
        std::size_t lo = bucket.front(), hi = bucket.front();
        for (std::size_t i : bucket) {
            if (s.value(i) < s.value(lo)) lo = i;
            if (s.value(i) > s.value(hi)) hi = i;
        }
        out.push_back({s.time(std::min(lo, hi)), s.value(std::min(lo, hi))});
        if (lo != hi) out.push_back({s.time(std::max(lo, hi)), s.value(std::max(lo, hi))});
        lastValue = bucket.back();
        any = true;
    }
    return out;
}

void expectSame(const std::vector<PlotPoint>& got, const std::vector<PlotPoint>& want,
                const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].t, want[i].t) << where << " point " << i;
        if (std::isnan(want[i].v)) {
            EXPECT_TRUE(std::isnan(got[i].v)) << where << " point " << i;
        } else {
            EXPECT_EQ(got[i].v, want[i].v) << where << " point " << i;
        }
    }
}

TEST(SeriesData, DecimationMatchesTheBruteForceReferenceOnRandomData) {
    std::mt19937_64 random(20261214);
    for (int round = 0; round < 200; ++round) {
        SeriesData s;
        const int points = std::uniform_int_distribution<int>(0, 3000)(random);
        // Some rounds mostly gaps, so that whole blocks of them occur.
        const double gapShare = round % 4 == 3
                                    ? std::uniform_real_distribution<double>(0.95, 1.0)(random)
                                    : std::uniform_real_distribution<double>(0.0, 0.5)(random);
        double t = 0;
        for (int i = 0; i < points; ++i) {
            // Irregular steps, repeated times included; small integer values give ties.
            t += std::uniform_int_distribution<int>(0, 3)(random) * 0.01;
            const bool gap = std::bernoulli_distribution(gapShare)(random);
            s.append(t, gap ? kGap : std::uniform_int_distribution<int>(-20, 20)(random));
        }
        const double t0 = std::uniform_real_distribution<double>(-1.0, t / 2)(random);
        const double t1 = std::uniform_real_distribution<double>(t0, t + 1.0)(random);
        // Few columns put whole blocks of points into one column.
        const int columns = round % 2 ? std::uniform_int_distribution<int>(1, 20)(random)
                                      : std::uniform_int_distribution<int>(1, 900)(random);
        std::vector<PlotPoint> got;
        s.decimate(t0, t1, columns, got);
        expectSame(got, reference(s, t0, t1, columns), "round " + std::to_string(round));
        EXPECT_LE(got.size(), 3u * static_cast<std::size_t>(columns));
        if (HasFailure()) return;
    }
}

TEST(SeriesData, GapsBreakTheLineOnlyBetweenColumns) {
    struct Case {
        const char* name;
        std::vector<double> values;  // at t = 0, 1, 2, ...
        int columns;
        std::vector<double> expected;  // the decimated values, NaN for a break
    };
    const Case cases[] = {
        {"gap between columns", {1, kGap, 3}, 3, {1, kGap, 3}},
        {"gap inside one column", {1, kGap, 3}, 1, {1, 3}},
        {"leading and trailing gaps", {kGap, 5, 6, kGap}, 4, {5, 6}},
        {"only gaps", {kGap, kGap}, 2, {}},
        {"min and max in time order", {4, 9, 1, 7}, 1, {9, 1}},
        {"a run of gaps is one break", {2, kGap, kGap, kGap, 8}, 5, {2, kGap, 8}},
    };
    for (const Case& c : cases) {
        SeriesData s;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            s.append(static_cast<double>(i), c.values[i]);
        std::vector<PlotPoint> got;
        s.decimate(0, std::max<double>(1, static_cast<double>(c.values.size()) - 1), c.columns,
                   got);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(got[i].v)) << c.name << " " << i;
            } else {
                EXPECT_EQ(got[i].v, c.expected[i]) << c.name << " " << i;
            }
        }
    }
}

// A live plot's frames: points arrive in batches between decimations of one window, now and then
// the window changes or the series is cleared (and refilled past where the kept decimation had
// read). Carrying on from the kept decimation must give what a fresh one gives.
TEST(SeriesData, KeptDecimationCarriesOnAsPointsArrive) {
    std::mt19937_64 random(20261215);
    const auto real = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    const auto integer = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    for (int round = 0; round < 100; ++round) {
        SeriesData s;
        SeriesData::Decimation kept;
        const double gapShare = round % 4 == 3 ? real(0.95, 1.0) : real(0.0, 0.5);
        double t = 0, t0 = 0, t1 = 0;
        int columns = 1;
        for (int batch = 0; batch < 30; ++batch) {
            if (batch % 10 == 0) {
                // Windows that end inside the points and beyond them; few columns put whole
                // blocks into one column.
                t0 = real(-1.0, 20.0);
                t1 = real(t0, t0 + 60.0);
                columns = round % 2 ? integer(1, 20) : integer(1, 900);
            }
            int points = integer(0, 200);
            if (round % 5 == 4 && batch == 15) {
                s.clear();
                t = 0;
                points = 4000;
            }
            for (int i = 0; i < points; ++i) {
                t += integer(0, 3) * 0.01;
                s.append(t,
                         std::bernoulli_distribution(gapShare)(random) ? kGap : integer(-20, 20));
            }
            std::vector<PlotPoint> got;
            s.decimate(t0, t1, columns, got, kept);
            expectSame(got, reference(s, t0, t1, columns),
                       "round " + std::to_string(round) + " batch " + std::to_string(batch));
            if (HasFailure()) return;
        }
    }
}

TEST(SeriesData, KeepsEveryPointAndTheValueRange) {
    SeriesData s;
    EXPECT_FALSE(s.hasValues());
    for (int i = 0; i < 360000; ++i) s.append(i * 0.01, i % 7 == 0 ? kGap : (i % 1000) - 500.0);
    EXPECT_EQ(s.size(), 360000u);
    EXPECT_TRUE(s.hasValues());
    EXPECT_EQ(s.minValue(), -500.0);
    EXPECT_EQ(s.maxValue(), 499.0);
    EXPECT_DOUBLE_EQ(s.lastTime(), 3599.99);
    std::vector<PlotPoint> got;
    s.decimate(0, s.lastTime(), 800, got);
    EXPECT_LE(got.size(), 3u * 800u);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_FALSE(s.hasValues());
}

}  // namespace
}  // namespace ostrel::ui
