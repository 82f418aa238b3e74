#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

// How every benchmark states a goal, so that bench/run.sh can gather all of them into one summary. Each goal is one
// line on standard output:
//
//     GOAL <bench>: <what> = <figure>[ <unit>] (goal <op> <value>[ <unit>]) held|MISSED
//
// <bench> is the program's name; <what> names the figure, unique within the program (a world's or a case's name in
// it where the same figure is measured several times); <op> is "<=" or ">="; the last word says whether the figure
// met its goal. A figure that could not be measured reads "= none" and is MISSED. A ratio says which side is over
// which in <what> ("ours over the plain viewer"), and a frame time whether it is the median or the 99th percentile.
//
//     goalAtMost("frame, ours over the plain viewer, processor time, median", ratio, 1.02);
//     goalAtLeast("HttpClient over curl, tiles per second", ratio, 1.0);
//     goalAtMost("start to first frame", seconds, 2.0, "s");
//
// Everything else a benchmark prints (its figures, references, where the time goes) is free text on lines that do
// not start with "GOAL ". A benchmark's exit status says only whether it could run, never whether a goal held.

namespace goal_detail {

// A goal as it was written: 1.02, 0.5, 15.
inline std::string goalText(double goal) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", goal);
    return text;
}

// Four significant digits without an exponent, enough to tell 1.025 from a goal of 1.02; a count as it is.
inline std::string figureText(double figure) {
    constexpr double exactIntegers = 1e15;
    if (figure == std::floor(figure) && std::fabs(figure) < exactIntegers) return goalText(figure);
    const int magnitude = figure == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(figure))));
    constexpr int significant = 4, mostDecimals = 6;
    const int decimals = std::max(0, std::min(mostDecimals, significant - 1 - magnitude));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, figure);
    return text;
}

inline std::string withUnit(const std::string& number, const char* unit) {
    return *unit == '\0' ? number : number + " " + unit;
}

inline bool state(const std::string& what, double figure, const char* op, double goal, const char* unit, bool held) {
    const std::string measured = std::isfinite(figure) ? withUnit(figureText(figure), unit) : "none";
    std::printf("GOAL %s: %s = %s (goal %s %s) %s\n", program_invocation_short_name, what.c_str(), measured.c_str(), op,
                withUnit(goalText(goal), unit).c_str(), held ? "held" : "MISSED");
    return held;
}

}  // namespace goal_detail

// States a goal that the figure be no larger than goal; whether it held.
inline bool goalAtMost(const std::string& what, double figure, double goal, const char* unit = "") {
    return goal_detail::state(what, figure, "<=", goal, unit, std::isfinite(figure) && figure <= goal);
}

// States a goal that the figure be no smaller than goal; whether it held.
inline bool goalAtLeast(const std::string& what, double figure, double goal, const char* unit = "") {
    return goal_detail::state(what, figure, ">=", goal, unit, std::isfinite(figure) && figure >= goal);
}

// States a goal whose figure could not be measured (the run failed or timed out): a miss. op is "<=" or ">=".
inline void goalNotMeasured(const std::string& what, const char* op, double goal, const char* unit = "") {
    goal_detail::state(what, NAN, op, goal, unit, false);
}
