/*
 * Draws a stacked bar chart as SVG text, written piece by piece to an OutputFile. The days are
 * gone through once for the largest total, which is rounded up to the scale's top; the axes and
 * the bars both use that top, so bar heights match the tick labels. SVG's y grows downward, so a
 * height is subtracted from the plot's bottom edge. Later elements are painted over earlier ones,
 * which is why the grid comes before the bars.
 */
#include "summary/trend_svg.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace scanreport {
namespace {

// The picture fits the console's page: 900 by 360 pixels, the plot inside
// margins for the axes' labels and the legend.
constexpr double Width = 900;
constexpr double Height = 360;
constexpr double Left = 70;
constexpr double Right = 150;
constexpr double Top = 20;
constexpr double Bottom = 60;
// The plot is 680 by 280 pixels, from y 20 down to y 300. The svg element and the background spell
// 900 and 360 again as text, so a new size must be set there too.
constexpr double PlotWidth = Width - Left - Right;
constexpr double PlotHeight = Height - Top - Bottom;

// Indexed as TrendOutcomes is: reordering one list without the other recolours the outcomes in
// bars and legend alike.
constexpr std::array<std::string_view, TrendOutcomes.size()> Colours = {
    "#4caf50", "#2196f3", "#ff9800", "#e91e63", "#9c27b0", "#795548", "#607d8b", "#bdbdbd"};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The stamp is one decimal number, yyyymmdd: dividing by 10000 leaves the year, and the remainders
// by 100 give month and day.
std::string iso_date(DateStamp day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
  return text;
}

// Negative counts are taken as 0, as when the bars are drawn, so the total equals what is stacked.
std::int64_t day_total(const TrendDay& day) {
  std::int64_t total = 0;
  for (const std::int64_t files : day.files) total += std::max<std::int64_t>(files, 0);
  return total;
}

// A round step for about five ticks up to `largest`.
std::int64_t tick_step(std::int64_t largest) {
  // Finds the smallest of 1, 2, 5, 10, 20, 50 and so on whose fivefold reaches `largest`. For 120,
  // 10 gives 50 and 20 gives 100, both short, so the step is 50.
  std::int64_t step = 1;
  while (step * 5 < largest) {
    if (step * 2 * 5 >= largest) return step * 2;
    if (step * 5 * 5 >= largest) return step * 5;
    step *= 10;
  }
  return step;
}

void write_axes(OutputFile& out, std::int64_t top) {
  // `top` is a multiple of the step the caller rounded with and at most five of them, so this
  // gives the same step again and the last tick falls on the plot's upper edge.
  const std::int64_t step = tick_step(top);
  for (std::int64_t tick = 0; tick <= top; tick += step) {
    // Needs `top` above 0. With a top of 150, tick 0 lies at y 300, tick 50 at 206.67 and tick 150
    // at 20.
    const double y = Top + PlotHeight - static_cast<double>(tick) / static_cast<double>(top) * PlotHeight;
    out.write("<line class=\"grid\" x1=\"" + number(Left) + "\" x2=\"" + number(Left + PlotWidth) + "\" y1=\"" +
              number(y) + "\" y2=\"" + number(y) + "\" stroke=\"#e0e0e0\"/>\n");
    out.write("<text class=\"tick\" x=\"" + number(Left - 6) + "\" y=\"" + number(y + 4) +
              "\" text-anchor=\"end\">" + std::to_string(tick) + "</text>\n");
  }
  // Written after the grid, so the black axis covers the grey line of tick 0.
  out.write("<line x1=\"" + number(Left) + "\" x2=\"" + number(Left) + "\" y1=\"" + number(Top) + "\" y2=\"" +
            number(Top + PlotHeight) + "\" stroke=\"#000\"/>\n");
  out.write("<line x1=\"" + number(Left) + "\" x2=\"" + number(Left + PlotWidth) + "\" y1=\"" +
            number(Top + PlotHeight) + "\" y2=\"" + number(Top + PlotHeight) + "\" stroke=\"#000\"/>\n");
  out.write("<text class=\"axis\" transform=\"translate(16 " + number(Top + PlotHeight / 2) +
            ") rotate(-90)\" text-anchor=\"middle\">files scanned per day</text>\n");
  out.write("<text class=\"axis\" x=\"" + number(Left + PlotWidth / 2) + "\" y=\"" + number(Height - 8) +
            "\" text-anchor=\"middle\">day</text>\n");
}

void write_legend(OutputFile& out) {
  const double x = Left + PlotWidth + 16;
  // The index is unsigned, so it is tested before it is lowered and the loop ends after 0. Going
  // from last to first puts the legend in the order of the stack, with the bottom outcome lowest.
  for (std::size_t o = TrendOutcomes.size(); o-- > 0;) {
    const double y = Top + 8 + static_cast<double>(TrendOutcomes.size() - 1 - o) * 20;
    out.write("<rect class=\"key\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"12\" height=\"12\" fill=\"" +
              std::string(Colours[o]) + "\"/>\n");
    out.write("<text class=\"key\" x=\"" + number(x + 18) + "\" y=\"" + number(y + 11) + "\">" +
              std::string(TrendOutcomes[o]) + "</text>\n");
  }
  const double y = Top + 8 + static_cast<double>(TrendOutcomes.size()) * 20;
  out.write("<rect class=\"key\" x=\"" + number(x) + "\" y=\"" + number(y) +
            "\" width=\"12\" height=\"12\" fill=\"none\" stroke=\"#bdbdbd\" stroke-dasharray=\"4 3\"/>\n");
  out.write("<text class=\"key\" x=\"" + number(x + 18) + "\" y=\"" + number(y + 11) + "\">no summary</text>\n");
}

// A date under the first and the last day, and under about every sixth
// between, so that labels never overlap.
void write_day_label(OutputFile& out, const TrendDay& day, std::size_t index, std::size_t count, double x) {
  // The count divided by six, rounded up: 31 days give 6, and up to six days give 1, so each is
  // labelled.
  const std::size_t every = std::max<std::size_t>(1, (count + 5) / 6);
  if (index != 0 && index + 1 != count && index % every != 0) return;
  // Drops a regular label too near the last one. With 32 days `every` is 6, and index 30 is one
  // day from the end, less than 4, so only 31 is labelled there.
  if (index + 1 != count && index != 0 && count - 1 - index < every / 2 + 1) return;
  out.write("<text class=\"date\" x=\"" + number(x) + "\" y=\"" + number(Top + PlotHeight + 18) +
            "\" text-anchor=\"middle\">" + iso_date(day.day) + "</text>\n");
}

}  // namespace

int trend_outcome(std::string_view key) {
  for (std::size_t o = 0; o < TrendOutcomes.size(); ++o) {
    if (TrendOutcomes[o] == key) return static_cast<int>(o);
  }
  return -1;
}

void write_trend_svg(OutputFile& out, const std::vector<TrendDay>& days) {
  std::int64_t largest = 0;
  for (const TrendDay& day : days) {
    if (day.has_summary) largest = std::max(largest, day_total(day));
  }
  const std::int64_t step = tick_step(std::max<std::int64_t>(largest, 1));
  // Rounds up to a whole step: 120 with step 50 gives 150. With nothing counted the result is one
  // step, never 0, as heights are divided by it.
  const std::int64_t top = std::max<std::int64_t>((largest + step - 1) / step * step, step);
  out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"trend\" width=\"900\" height=\"360\" "
            "viewBox=\"0 0 900 360\" font-family=\"sans-serif\" font-size=\"12\">\n");
  out.write("<title>Files scanned per day, by outcome</title>\n");
  out.write("<rect x=\"0\" y=\"0\" width=\"900\" height=\"360\" fill=\"#fff\"/>\n");
  write_axes(out, top);
  // Without days the division is avoided, and the picture still gets its axes and legend.
  const double slot = days.empty() ? PlotWidth : PlotWidth / static_cast<double>(days.size());
  // A fifth of the slot stays free between bars. Past 1088 days the slot is under 0.625 pixels and
  // the minimum of half a pixel takes over.
  const double bar = std::max(slot * 0.8, 0.5);
  for (std::size_t d = 0; d < days.size(); ++d) {
    const TrendDay& day = days[d];
    const double x = Left + static_cast<double>(d) * slot + (slot - bar) / 2;
    out.write("<g class=\"day" + std::string(day.has_summary ? "" : " gap") + "\" data-day=\"" + iso_date(day.day) +
              "\" data-total=\"" + std::to_string(day.has_summary ? day_total(day) : 0) + "\">\n");
    double base = Top + PlotHeight;
    if (!day.has_summary) {
      // An outline, unlike a day of no files, which has none.
      out.write("<rect class=\"gap\" x=\"" + number(x) + "\" y=\"" + number(Top) + "\" width=\"" + number(bar) +
                "\" height=\"" + number(PlotHeight) +
                "\" fill=\"none\" stroke=\"#bdbdbd\" stroke-dasharray=\"4 3\"><title>" + iso_date(day.day) +
                " no summary</title></rect>\n");
    } else {
      for (std::size_t o = 0; o < TrendOutcomes.size(); ++o) {
        const std::int64_t files = std::max<std::int64_t>(day.files[o], 0);
        if (files == 0) continue;
        const double height = static_cast<double>(files) / static_cast<double>(top) * PlotHeight;
        // A rectangle's y is its upper edge, so the base moves up before writing. With a top of
        // 150, 75 files reach from 300 to 160, and 30 more from there to 104.
        base -= height;
        out.write("<rect class=\"bar\" data-outcome=\"" + std::string(TrendOutcomes[o]) + "\" data-files=\"" +
                  std::to_string(files) + "\" x=\"" + number(x) + "\" y=\"" + number(base) + "\" width=\"" +
                  number(bar) + "\" height=\"" + number(height) + "\" fill=\"" + std::string(Colours[o]) +
                  "\"><title>" + iso_date(day.day) + " " + std::string(TrendOutcomes[o]) + " " +
                  std::to_string(files) + "</title></rect>\n");
      }
    }
    out.write("</g>\n");
    // Called for gaps too, so the dates stay evenly spaced across days without a summary.
    write_day_label(out, day, d, days.size(), x + bar / 2);
  }
  write_legend(out);
  out.write("</svg>\n");
}

}  // namespace scanreport
