/*
 * Sorts timed values into equal-width bins and turns those bins into JSON arrays for plotting. Add
 * picks a bin from the time and the current width, calling Halve first until the time fits. Every
 * merge changes the width for all bins at once, so indices and rates hold only for the current
 * width.
 */
#include "BinnedSeries.h"

#include <algorithm>
#include <cmath>

BinnedSeries::BinnedSeries(double width, std::size_t maxBins)
    : mWidth(width > 0 ? width : 0.1), mMaxBins(std::max<std::size_t>(maxBins, 2)) {}

void BinnedSeries::Add(double t, double v) {
    if (!std::isfinite(t) || !std::isfinite(v)) return;
    const double at = std::max(t, 0.0);
    while (at / mWidth >= static_cast<double>(mMaxBins)) Halve();
    // With width 0.1 and 2000 bins, t = 250 would be bin 2500; one halving makes the width 0.2 and
    // the index 1250.
    const std::size_t index = static_cast<std::size_t>(at / mWidth);
    if (index >= mBins.size()) mBins.resize(index + 1);
    Bin& b = mBins[index];
    if (b.count == 0) {
        b.min = v;
        b.max = v;
    } else {
        b.min = std::min(b.min, v);
        b.max = std::max(b.max, v);
    }
    b.sum += v;
    b.count += 1;
}

void BinnedSeries::Halve() {
    // Rounded up, so an odd last bin keeps a place: 5 bins become 3.
    std::vector<Bin> merged((mBins.size() + 1) / 2);
    for (std::size_t i = 0; i < mBins.size(); ++i) {
        const Bin& from = mBins[i];
        Bin& to = merged[i / 2];
        if (from.count == 0) continue;
        // An empty bin's zero min and max are not data, so the first filled one is copied whole.
        if (to.count == 0) {
            to = from;
            continue;
        }
        to.min = std::min(to.min, from.min);
        to.max = std::max(to.max, from.max);
        to.sum += from.sum;
        to.count += from.count;
    }
    mBins.swap(merged);
    mWidth *= 2;
}

nlohmann::json BinnedSeries::Means() const {
    nlohmann::json out = nlohmann::json::array();
    for (const Bin& b : mBins) out.push_back(b.count > 0 ? nlohmann::json(b.sum / static_cast<double>(b.count)) : nullptr);
    return out;
}

nlohmann::json BinnedSeries::Mins() const {
    nlohmann::json out = nlohmann::json::array();
    for (const Bin& b : mBins) out.push_back(b.count > 0 ? nlohmann::json(b.min) : nullptr);
    return out;
}

nlohmann::json BinnedSeries::Rates() const {
    nlohmann::json out = nlohmann::json::array();
    for (const Bin& b : mBins) out.push_back(static_cast<double>(b.count) / mWidth);
    return out;
}
