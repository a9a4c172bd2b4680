// The picture of a loop's latencies as SVG (latency_picture.h): two panels with their axes,
// ticks and labels, over the series and the histogram of the statistics. Nothing but text.
#include "latency_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int WIDTH = 800, HEIGHT = 640;
constexpr int LEFT = 90, RIGHT = 770; // the plot area of both panels
constexpr int TIME_TOP = 50, TIME_BOTTOM = 270;
constexpr int HIST_TOP = 370, HIST_BOTTOM = 590;
constexpr int TICKS = 5;
constexpr double NS_PER_MS = 1e6, NS_PER_S = 1e9;

void add(std::string& svg, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& svg, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) svg.append(line, std::min(size_t(n), sizeof line - 1));
}

// A step of 1, 2 or 5 times a power of ten, about a fifth of `range`.
double nice_step(double range) {
    if (!(range > 0)) return 1;
    const double rough = range / TICKS;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0})
        if (rough <= m * power) return m * power;
    return 10 * power;
}

// A panel's frame: the axes, the title and the axes' labels.
void frame(std::string& svg, int top, int bottom, const char* title, const char* x_label,
           const char* y_label) {
    add(svg, "<text class=\"title\" x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
        (LEFT + RIGHT) / 2, top - 20, title);
    add(svg,
        "<g class=\"axis\" stroke=\"black\"><line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
        "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/></g>\n",
        LEFT, bottom, RIGHT, bottom, LEFT, top, LEFT, bottom);
    add(svg, "<text class=\"x-label\" x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
        (LEFT + RIGHT) / 2, bottom + 38, x_label);
    add(svg,
        "<text class=\"y-label\" x=\"%d\" y=\"%d\" text-anchor=\"middle\" "
        "transform=\"rotate(-90 %d %d)\">%s</text>\n",
        LEFT - 60, (top + bottom) / 2, LEFT - 60, (top + bottom) / 2, y_label);
}

void x_tick(std::string& svg, double x, int bottom, const char* label) {
    add(svg,
        "<g class=\"tick\"><line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"black\"/>"
        "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text></g>\n",
        x, bottom, x, bottom + 5, x, bottom + 18, label);
}

void y_tick(std::string& svg, double y, const char* label) {
    add(svg,
        "<g class=\"tick\"><line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"black\"/>"
        "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s</text></g>\n",
        LEFT - 5, y, LEFT, y, LEFT - 8, y + 4, label);
}

// Linear ticks from 0 to `top_value` along one axis.
template <typename Place>
void linear_ticks(double top_value, Place place) {
    const double step = nice_step(top_value);
    for (int i = 0; i * step <= top_value * (1 + 1e-9); ++i) {
        char label[32];
        std::snprintf(label, sizeof label, "%g", i * step);
        place(i * step, label);
    }
}

void time_panel(std::string& svg, const LoopStatistics& s) {
    frame(svg, TIME_TOP, TIME_BOTTOM, "Latency over time", "time (s)", "latency (ms)");
    const double t_max =
        std::max(double(s.end_ns - s.start_ns),
                 s.point_count > 0 ? double(s.points[s.point_count - 1].last_ns) : 0.0) /
        NS_PER_S;
    const double t_top = t_max > 0 ? t_max : 1;
    const double l_top = s.commands > 0 && s.max_ns > 0 ? double(s.max_ns) / NS_PER_MS : 1;
    auto x_of = [&](double t) { return LEFT + (RIGHT - LEFT) * t / t_top; };
    auto y_of = [&](double l) { return TIME_BOTTOM - (TIME_BOTTOM - TIME_TOP) * l / l_top; };
    linear_ticks(t_top,
                 [&](double v, const char* label) { x_tick(svg, x_of(v), TIME_BOTTOM, label); });
    linear_ticks(l_top, [&](double v, const char* label) { y_tick(svg, y_of(v), label); });
    if (s.point_count == 0) return;
    // Each point: its spread from the least to the most, and its mean on one line.
    svg += "<g class=\"spread\" stroke=\"#9ecae1\">\n";
    for (size_t i = 0; i < s.point_count; ++i) {
        const LatencyPoint& p = s.points[i];
        const double x = x_of(double(p.first_ns + p.last_ns) / 2 / NS_PER_S);
        add(svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", x,
            y_of(double(p.min_ns) / NS_PER_MS), x, y_of(double(p.max_ns) / NS_PER_MS));
    }
    svg += "</g>\n<polyline class=\"mean\" fill=\"none\" stroke=\"#08519c\" points=\"";
    for (size_t i = 0; i < s.point_count; ++i) {
        const LatencyPoint& p = s.points[i];
        const double mean = double(p.sum_ns) / double(std::max<uint64_t>(p.count, 1));
        add(svg, "%.1f,%.1f ", x_of(double(p.first_ns + p.last_ns) / 2 / NS_PER_S),
            y_of(mean / NS_PER_MS));
    }
    svg += "\"/>\n";
}

// "1 us", "10 ms", "1 s": the decades of nanoseconds.
void decade_label(char* label, size_t size, int decade) {
    static constexpr const char* UNITS[] = {"ns", "us", "ms", "s"};
    const int unit = std::min(decade / 3, 3);
    std::snprintf(label, size, "%.0f %s", std::pow(10.0, decade - 3 * unit), UNITS[unit]);
}

void histogram_panel(std::string& svg, const LoopStatistics& s) {
    frame(svg, HIST_TOP, HIST_BOTTOM, "Latency histogram", "latency (log scale)", "commands");
    uint64_t most = 1;
    size_t first = LATENCY_BUCKETS, last = 0;
    for (size_t b = 0; b < LATENCY_BUCKETS; ++b) {
        if (s.buckets[b] == 0) continue;
        most = std::max(most, s.buckets[b]);
        first = std::min(first, b);
        last = b;
    }
    // Whole decades around the buckets, at least one.
    int low = 3, high = 6; // 1 us to 1 ms without commands
    if (first <= last) {
        low = int(std::floor(std::log10(double(std::max<uint64_t>(bucket_low(first), 1)))));
        high = int(std::ceil(std::log10(double(bucket_high(last)) + 1)));
        if (high <= low) high = low + 1;
    }
    auto x_of = [&](double ns) {
        return LEFT + (RIGHT - LEFT) * (std::log10(std::max(ns, 1.0)) - low) / (high - low);
    };
    auto y_of = [&](double count) {
        return HIST_BOTTOM - (HIST_BOTTOM - HIST_TOP) * count / double(most);
    };
    for (int d = low; d <= high; ++d) {
        char label[32];
        decade_label(label, sizeof label, d);
        x_tick(svg, x_of(std::pow(10.0, d)), HIST_BOTTOM, label);
    }
    linear_ticks(double(most), [&](double v, const char* label) { y_tick(svg, y_of(v), label); });
    svg += "<g class=\"bars\" fill=\"#3182bd\">\n";
    for (size_t b = first; b <= last && first <= last; ++b) {
        if (s.buckets[b] == 0) continue;
        const double x0 = x_of(double(bucket_low(b)));
        const double x1 = std::max(x_of(double(bucket_high(b)) + 1), x0 + 1);
        const double y = y_of(double(s.buckets[b]));
        add(svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n", x0, y, x1 - x0,
            HIST_BOTTOM - y);
    }
    svg += "</g>\n";
}

} // namespace

std::string latency_svg(const LoopStatistics& stats) {
    std::string svg;
    add(svg,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
        WIDTH, HEIGHT, WIDTH, HEIGHT);
    add(svg, "<desc>qusk: %llu commands</desc>\n", static_cast<unsigned long long>(stats.commands));
    time_panel(svg, stats);
    histogram_panel(svg, stats);
    svg += "</svg>\n";
    return svg;
}
