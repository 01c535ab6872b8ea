/*
 * Reads a printed format listing line by line and builds a tree: formats hold sizes, and sizes
 * hold intervals. parse_v4l2_listing walks the text and attaches a size or interval to the last
 * format or size added, so a line's position alone decides its parent. One flag carries over
 * between lines: it is set when a stepwise interval has no rates of its own, and makes the next
 * line be read as those rates. The first line that does not fit ends the parse with a problem text
 * and no formats.
 */
#include "v4l2_listing.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace quorvel::camera_model {

namespace {

std::string_view trim(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// A rate printed with three decimals ("29.970") as the frame interval 1000 / (rate × 1000).
Fraction interval_of_fps(double fps) {
  // Rounded, not truncated: 29.97 has no exact binary form, and a product just under 29970 would
  // otherwise lose one.
  return Fraction{1000, static_cast<std::uint32_t>(std::lround(fps * 1000))};
}

// Seconds printed with three decimals ("0.033s") as a fraction of 1000.
Fraction interval_of_seconds(double seconds) {
  return Fraction{static_cast<std::uint32_t>(std::lround(seconds * 1000)), 1000};
}

ListedType type_of(const std::string& word) {
  if (word == "Stepwise") return ListedType::Stepwise;
  if (word == "Continuous") return ListedType::Continuous;
  // An unknown word also lands here; parse_size still refuses it, because its discrete pattern
  // spells out the word.
  return ListedType::Discrete;
}

bool parse_size(std::string_view line, ListedSize& size) {
  char type[16] = {};
  const std::string text(line);
  unsigned w0 = 0, h0 = 0, w1 = 0, h1 = 0, sw = 1, sh = 1;
  // The width 15 leaves room for the terminating zero in the 16-byte buffer.
  if (std::sscanf(text.c_str(), "Size: %15s", type) != 1) return false;
  size.type = type_of(type);
  switch (size.type) {
    case ListedType::Discrete:
      if (std::sscanf(text.c_str(), "Size: Discrete %ux%u", &w0, &h0) != 2) return false;
      // A discrete size is stored as a range of one point, so readers of the maximum need not look
      // at the type.
      w1 = w0, h1 = h0;
      break;
    case ListedType::Stepwise:
      if (std::sscanf(text.c_str(), "Size: Stepwise %ux%u - %ux%u with step %u/%u", &w0, &h0, &w1,
                      &h1, &sw, &sh) != 6) {
        return false;
      }
      break;
    case ListedType::Continuous:
      if (std::sscanf(text.c_str(), "Size: Continuous %ux%u - %ux%u", &w0, &h0, &w1, &h1) != 4) {
        return false;
      }
      break;
  }
  // For a continuous range the steps keep their initial 1.
  size.min_width = w0, size.min_height = h0, size.max_width = w1, size.max_height = h1;
  size.step_width = sw, size.step_height = sh;
  return true;
}

// "(1.000-30.000 fps)" anywhere in the text: the fastest and slowest rates.
bool parse_fps_range(std::string_view text, ListedInterval& interval) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return false;
  double a = 0, b = 0;
  // The view need not end in a zero byte, which sscanf requires, hence the copy into a string.
  if (std::sscanf(std::string(text.substr(open)).c_str(), "(%lf-%lf fps)", &a, &b) != 2)
    return false;
  // The higher rate is the shorter interval, whichever is printed first: "(1.000-30.000 fps)"
  // gives shortest 1000/30000 and longest 1000/1000.
  interval.shortest = interval_of_fps(std::max(a, b));
  interval.longest = interval_of_fps(std::min(a, b));
  return true;
}

bool parse_interval(std::string_view line, ListedInterval& interval, bool& needs_fps_line) {
  char type[16] = {};
  const std::string text(line);
  needs_fps_line = false;
  if (std::sscanf(text.c_str(), "Interval: %15s", type) != 1) return false;
  interval.type = type_of(type);
  double fps = 0, step = 0;
  switch (interval.type) {
    case ListedType::Discrete: {
      const std::size_t open = text.find('(');
      // The rate is read rather than the seconds, which are rounded more coarsely: "0.033s" would
      // become 33/1000, about 30.3 fps, where "(30.000 fps)" gives 1000/30000.
      if (open == std::string::npos || std::sscanf(text.c_str() + open, "(%lf fps)", &fps) != 1) {
        return false;
      }
      interval.shortest = interval.longest = interval_of_fps(fps);
      return true;
    }
    case ListedType::Continuous:
      return parse_fps_range(text, interval);
    case ListedType::Stepwise: {
      const std::size_t with = text.find("with step ");
      if (with == std::string::npos ||
          std::sscanf(text.c_str() + with, "with step %lfs", &step) != 1) {
        return false;
      }
      interval.step = interval_of_seconds(step);
      // Without rates on this line the call still succeeds, with shortest and longest left at 0/0
      // until the caller fills them from the next line.
      needs_fps_line = !parse_fps_range(text, interval);
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint32_t fourcc_of(std::string_view code) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(i < code.size() ? code[i] : ' ');
    // The first character goes into the lowest byte, so "MJPG" becomes 0x47504A4D. Shorter codes
    // are padded with spaces, and characters after the fourth are ignored.
    value |= std::uint32_t{c} << (8 * i);
  }
  return value;
}

std::optional<std::vector<ListedFormat>> parse_v4l2_listing(std::string_view text,
                                                            std::string& problem) {
  std::vector<ListedFormat> formats;
  bool fps_line_due = false;
  std::istringstream lines{std::string(text)};
  std::string raw;
  int number = 0;
  const auto bad = [&](const char* what) {
    problem = "line " + std::to_string(number) + ": " + what + ": " + raw;
    return std::nullopt;
  };
  while (std::getline(lines, raw)) {
    ++number;
    const std::string_view line = trim(raw);
    // Tested before the skipping of blank lines, so the rates must follow directly. The back()
    // chain has elements because the flag is raised only in the pass that also appends the
    // interval.
    if (fps_line_due) {
      fps_line_due = false;
      if (!parse_fps_range(line, formats.back().sizes.back().intervals.back())) {
        return bad("expected the rates of a stepwise interval");
      }
      continue;
    }
    if (line.empty() || starts_with(line, "ioctl:") || starts_with(line, "Type:")) continue;
    if (line.front() == '[') {
      const std::size_t quote = line.find('\'');
      // The code takes exactly four characters between its quotes, spaces included, so the closing
      // quote sits at quote + 5 and the line needs at least quote + 6 characters.
      if (quote == std::string_view::npos || line.size() < quote + 6 || line[quote + 5] != '\'') {
        return bad("format line");
      }
      ListedFormat format;
      format.fourcc = fourcc_of(line.substr(quote + 1, 4));
      const std::size_t open = line.find('(');
      // Searching from the end keeps parentheses inside the description. A line without a pair of
      // them is accepted, with an empty description and compressed false.
      const std::size_t close = line.rfind(')');
      if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        format.description = std::string(line.substr(open + 1, close - open - 1));
      }
      format.compressed = format.description.find("compressed") != std::string::npos;
      formats.push_back(std::move(format));
    } else if (starts_with(line, "Size:")) {
      if (formats.empty()) return bad("size before any format");
      ListedSize size;
      if (!parse_size(line, size)) return bad("size line");
      formats.back().sizes.push_back(size);
    } else if (starts_with(line, "Interval:")) {
      if (formats.empty() || formats.back().sizes.empty()) return bad("interval before any size");
      ListedInterval interval;
      if (!parse_interval(line, interval, fps_line_due)) return bad("interval line");
      formats.back().sizes.back().intervals.push_back(interval);
    } else {
      return bad("unknown line");
    }
  }
  return formats;
}

}  // namespace quorvel::camera_model
