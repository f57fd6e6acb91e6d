// One row of the table that `make bench` ends with: scripts/run-bench collects every line that
// starts with "@row" from every benchmark and prints them together after the last one.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace benchtable {

inline std::string figure(double value, const char *unit)
{
    if (std::isnan(value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f %s" : value >= 10 ? "%.1f %s" : "%.2f %s", value, unit);
    return text;
}

// A figure that a failed measurement gave as negative shows as missing.
inline double known(double value) { return value < 0 ? NAN : value; }

// Quarrow's figure over the floor's, or none when the floor is missing or zero.
inline double over(double ours, double floor) { return floor > 0 && ours >= 0 ? ours / floor : NAN; }

// Quarrow's figure, the floor it is held against and a peer (a program doing the same job),
// each already with its unit; the ratio is Quarrow's over the floor's, `goal` says what it must
// stay under ("<= 1.3x", "<= 16 ms").
inline void row(const std::string &name, const std::string &quarrow, const std::string &floor,
                const std::string &peer, double ratio, const std::string &goal)
{
    char ratioText[32] = "-";
    if (!std::isnan(ratio))
        std::snprintf(ratioText, sizeof ratioText, "%.2fx", ratio);
    std::printf("@row\t%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), quarrow.c_str(), floor.c_str(), peer.c_str(),
                ratioText, goal.c_str());
    std::fflush(stdout);
}

} // namespace benchtable
