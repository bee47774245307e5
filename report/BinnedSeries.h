// A time series in at most a fixed number of bins, however long the run:
// when a value lands past the last bin, neighbouring bins merge (the width
// doubles), so a day-long run plots with as many points as a minute.
#ifndef BINNED_SERIES_H
#define BINNED_SERIES_H

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

class BinnedSeries {
public:
    struct Bin {
        double min = 0, max = 0, sum = 0;
        long count = 0;
    };
    // width [s] of a bin to begin with; maxBins at least 2.
    explicit BinnedSeries(double width = 0.1, std::size_t maxBins = 2000);
    // A value at t [s] since the run's start; t < 0 goes to the first bin,
    // t or v not finite are left out.
    void Add(double t, double v);
    // Bins from t = 0 up to the last value's; empty ones have count 0.
    const std::vector<Bin>& Bins() const { return mBins; }
    double Width() const { return mWidth; }  // [s]
    // Each bin's mean, least or greatest value (null for an empty bin), or
    // its count divided by the width (a rate [1/s]), as a JSON array.
    nlohmann::json Means() const;
    nlohmann::json Mins() const;
    nlohmann::json Rates() const;

private:
    void Halve();
    double mWidth;
    std::size_t mMaxBins;
    std::vector<Bin> mBins;
};

#endif
