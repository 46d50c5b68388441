// quorvane-inspect report: one HTML page that stands alone (no file, font,
// script or style sheet from outside; the pictures inline SVG), of the
// nights over the years, who runs out in the coming weeks and how full
// each area the nights write is.
//
// The page is written as it is read: the runs are listed while the
// journal is read, newest first, so that memory does not grow with the
// years; the chart of the months, which needs every run, is written after
// them and shown above them (the page's sections are laid out in the order
// a reader wants them, whatever the order they were written in).
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "common/version.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "inspect/inspector.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/runs.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"

namespace quorvane {
namespace {

using namespace std::string_view_literals;

// The weeks ahead the page looks at.
constexpr int32_t kWeeksAhead = 13;

// Text for the page: every byte that HTML gives a meaning escaped. utf8 is
// UTF-8 already (the BBS's own texts go through Cp437ToUtf8 first, which
// shows control bytes as glyphs, so none reaches the page).
void AppendHtml(std::string* out, std::string_view utf8) {
  // Most texts hold nothing to escape: appended as they are, in pieces
  // between the bytes that need it.
  static constexpr auto kEscapes = [] {
    std::array<std::string_view, 256> escapes{};
    escapes['&'] = "&amp;";
    escapes['<'] = "&lt;";
    escapes['>'] = "&gt;";
    escapes['"'] = "&quot;";
    escapes['\''] = "&#39;";
    return escapes;
  }();
  size_t piece = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const std::string_view escape = kEscapes[uint8_t(utf8[i])];
    if (escape.empty()) continue;
    out->append(utf8.data() + piece, i - piece);
    out->append(escape);
    piece = i + 1;
  }
  out->append(utf8.data() + piece, utf8.size() - piece);
}

std::string Html(std::string_view utf8) {
  std::string out;
  AppendHtml(&out, utf8);
  return out;
}

// A text of the BBS (code page 437) for the page.
std::string BbsHtml(std::string_view cp437) { return Html(Cp437ToUtf8(cp437)); }

// The page's own look: one column that fits a phone, tables that scroll
// sideways on a narrow screen (the run's id and state first, so that a
// phone shows both), an option never broken at its hyphen, charts no
// wider than their columns, and nothing that a printer would lose.
constexpr std::string_view kStyle =
    "body{margin:0;font:15px/1.45 system-ui,sans-serif;color:#1d2430;background:#f6f7f9}"
    ".page{display:flex;flex-direction:column;max-width:960px;margin:0 auto;padding:12px}"
    "header{order:1}#history{order:2}#runs{order:3}#coming{order:4}#areas{order:5}"
    "footer{order:6;color:#5a6372;font-size:13px}"
    "section{background:#fff;border:1px solid #dde1e7;border-radius:6px;padding:12px;"
    "margin:10px 0}"
    "h1{font-size:22px;margin:8px 0}h2{font-size:18px;margin:0 0 8px}"
    ".scroll{overflow-x:auto}table{border-collapse:collapse;width:100%;font-size:14px}"
    "th,td{text-align:left;padding:3px 8px;border-bottom:1px solid #eceef2;white-space:nowrap}"
    "tr.who td{white-space:normal;color:#3b4452;font-size:13px;padding-bottom:8px}"
    "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}"
    "svg{max-width:100%;height:auto;display:block}"
    "code{white-space:nowrap;font:inherit}"
    "@media (max-width:600px){.page{padding:4px}section{padding:8px}"
    "th,td{padding:3px 5px}table{font-size:13px}}"
    ".key span{display:inline-block;width:10px;height:10px;margin:0 4px 0 12px}"
    ".full{color:#b3261e;font-weight:600}"
    ".bar{background:#e6e9ee;border-radius:3px;height:10px;min-width:120px}"
    ".bar div{background:#3a6ea5;height:10px;border-radius:3px}"
    ".bar.full div{background:#b3261e}"
    "@media print{body{background:#fff}section{border:0;page-break-inside:avoid}"
    ".scroll{overflow:visible}}";

constexpr std::string_view kLoweredColour = "#3a6ea5";
constexpr std::string_view kWarnedColour = "#e0a030";
constexpr std::string_view kRestoredColour = "#4d9a5b";

// The page, written a block at a time to standard output or to a file.
class PageWriter {
 public:
  PageWriter(Host* host, FileHandle* file) : host_(host), file_(file) {}
  void operator+=(std::string_view text) {
    text_ += text;
    if (text_.size() >= 64 * 1024) Flush();
  }
  void Flush() {
    if (text_.empty()) return;
    if (file_ != nullptr) {
      file_->Append(std::span(reinterpret_cast<const uint8_t*>(text_.data()), text_.size()));
    } else {
      host_->WriteOut(text_);
    }
    text_.clear();
  }

 private:
  Host* host_;
  FileHandle* file_;
  std::string text_;
};

// "2026-12" of a month counted from year 0.
std::string MonthText(int64_t month) {
  std::string text;
  AppendDate(&text, int(month / 12), int(month % 12) + 1, 1, DateOrder::kMonthOnly);
  return text;
}

// Bars of one kind or more a column, as an SVG: columns[i][k] the height of
// kind k in column i, the kinds side by side (each counts on its own: a
// user lowered and restored is one lowered and one restored, not a bar of
// two), labels under some of them. The chart is as wide as its columns: a
// short history is drawn narrow, at the width of its months.
std::string BarChart(const std::vector<std::vector<uint32_t>>& columns,
                     const std::vector<std::string>& labels,
                     const std::vector<std::string_view>& colours, std::string_view title) {
  constexpr int kHeight = 160, kTop = 12, kBottom = 22, kLeft = 36, kBarWidth = 10, kGap = 14;
  const int kinds = int(colours.size());
  const int step = kinds * kBarWidth + kGap;
  // Room for a label under the first column, however few there are.
  const int width = kLeft + std::max(int(columns.size()), 2) * step + 8;
  uint32_t most = 0;
  for (const auto& column : columns) {
    for (const uint32_t v : column) most = std::max(most, v);
  }
  std::string svg = "<svg viewBox=\"0 0 " + DecimalText(uint64_t(width)) + " " +
                    DecimalText(kHeight + kTop + kBottom) + "\" width=\"" +
                    DecimalText(uint64_t(width)) + "\" role=\"img\" aria-label=\"" + Html(title) +
                    "\">";
  svg += "<title>" + Html(title) + "</title>";
  // The scale: the most, and the axis.
  svg += "<line x1=\"" + DecimalText(kLeft) + "\" y1=\"" + DecimalText(kTop + kHeight) +
         "\" x2=\"" + DecimalText(uint64_t(width - 4)) + "\" y2=\"" + DecimalText(kTop + kHeight) +
         "\" stroke=\"#9aa3b0\"/>";
  svg += "<text x=\"" + DecimalText(kLeft - 4) + "\" y=\"" + DecimalText(kTop + 8) +
         "\" font-size=\"10\" text-anchor=\"end\" fill=\"#5a6372\">" + DecimalText(most) +
         "</text>";
  svg += "<text x=\"" + DecimalText(kLeft - 4) + "\" y=\"" + DecimalText(kTop + kHeight) +
         "\" font-size=\"10\" text-anchor=\"end\" fill=\"#5a6372\">0</text>";
  // A label is some 40 units wide: one under every column that leaves room.
  const size_t every = size_t(std::max(1, (40 + step - 1) / step));
  for (size_t i = 0; i < columns.size(); ++i) {
    const int x = kLeft + 4 + int(i) * step;
    for (size_t k = 0; k < columns[i].size(); ++k) {
      if (columns[i][k] == 0 || most == 0) continue;
      const double h = double(columns[i][k]) * kHeight / most;
      const double y = kTop + kHeight - std::max(1.0, h);
      svg += "<rect x=\"" + DecimalText(uint64_t(x) + k * kBarWidth) + "\" y=\"" +
             DecimalText(uint64_t(y)) + "\" width=\"" + DecimalText(uint64_t(kBarWidth - 1)) +
             "\" height=\"" + DecimalText(uint64_t(std::max(1.0, h))) + "\" fill=\"" +
             std::string(colours[k]) + "\"><title>" + Html(i < labels.size() ? labels[i] : "") +
             ": " + DecimalText(columns[i][k]) + "</title></rect>";
    }
    if (i < labels.size() && i % every == 0) {
      svg += "<text x=\"" + DecimalText(uint64_t(x)) + "\" y=\"" +
             DecimalText(kTop + kHeight + 15) + "\" font-size=\"10\" fill=\"#5a6372\">" +
             Html(labels[i]) + "</text>";
    }
  }
  svg += "</svg>";
  return svg;
}

std::string Legend(const std::vector<std::pair<std::string_view, std::string_view>>& kinds) {
  std::string key = "<p class=\"key\">";
  for (const auto& [name, colour] : kinds) {
    key += "<span style=\"background:" + std::string(colour) + "\"></span>" + Html(name);
  }
  return key + "</p>";
}

// One month's counts, for the chart.
struct Month {
  uint32_t lowered = 0, warned = 0, restored = 0;
};
// What the chart, the coming weeks and the areas need of the runs,
// gathered as they are listed.
struct RunsSeen {
  std::map<int64_t, Month> months;  // by month counted from year 0
  std::set<uint16_t> areas;
  std::optional<RunHistory> last_night;
  uint64_t count = 0;  // every run listed
};

// The page's head, its style and its title: the BBS, where it is, its
// version, and when and by what the page was made.
void WriteTheHead(PageWriter* page, const ConstantRecord& constant, const std::string& dir,
                  const LocalTime& now) {
  std::string bbs_name = constant.BbsName();
  *page +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>The nights of " +
      BbsHtml(bbs_name) + "</title><style>";
  *page += kStyle;
  *page += "</style></head><body><div class=\"page\">\n";

  std::string version = "EzyCom v" + constant.VersionText();
  if (constant.Multiline()) version += " (multiline)";
  *page += "<header><h1>The nights of " + BbsHtml(bbs_name) + "</h1><p>" + Html(dir) +
           " &middot; " + BbsHtml(version) + " &middot; made " + Html(StampText(now)) +
           " by quorvane-inspect " + Html(kVersion) + "</p></header>\n";
}

// A run's rows, in *row (cleared first): its id, state, start, settings
// and counts, then who, for the runs the journal tells in full (an
// archived run is told by its counts alone). *state: a buffer for its state.
void AppendRunRows(std::string* row_out, std::string* state_out, const RunHistory& run) {
  std::string& row = *row_out;
  std::string& state = *state_out;
  row.clear();
  row += "<tr><td>"sv;
  AppendHtml(&row, run.id);
  row += "</td><td>"sv;
  state.clear();
  AppendRunState(&state, run);
  AppendHtml(&row, state);
  row += "</td><td>"sv;
  AppendHtml(&row, run.started);
  row += "</td><td>"sv;
  if (run.undo_run) {
    row += "an undo"sv;
  } else {
    for (const auto& [option, value] :
         {std::pair{" -L", run.settings.drop_level}, std::pair{" -E", run.settings.only_level},
          std::pair{" -U", run.settings.user_area}, std::pair{" -S", run.settings.sysop_area},
          std::pair{" -W", run.settings.warn_days}}) {
      if (option[2] == 'W' && value == 0) continue;
      row += option + (option[2] == 'L' ? 1 : 0);
      AppendDecimal(&row, value);
    }
  }
  for (const uint64_t count : {uint64_t(run.lowered_count), uint64_t(run.warned),
                               uint64_t(run.undo_run ? run.put_back : run.restored.size())}) {
    row += "</td><td class=\"n\">"sv;
    AppendDecimal(&row, count);
  }
  row += "</td></tr>\n"sv;
  if (!run.lowered.empty() || !run.warned_names.empty()) {
    row += "<tr class=\"who\"><td colspan=\"7\">";
    const auto names = [&](std::string_view what, const auto& each) {
      row += what;
      bool first = true;
      each([&](const std::string& name) {
        if (!first) row += ", ";
        first = false;
        AppendHtml(&row, Cp437ToUtf8(name));
      });
      row += ". ";
    };
    if (!run.lowered.empty()) {
      names("<b>Lowered:</b> ", [&](const auto& add) {
        for (const LoggedUser& user : run.lowered) add(user.name);
      });
    }
    if (!run.warned_names.empty()) {
      names("<b>Warned:</b> ", [&](const auto& add) {
        for (const std::string& name : run.warned_names) add(name);
      });
    }
    row += "</td></tr>\n";
  }
}

// What the later sections need of a night listed: its month's counts, its
// areas, and the last night (the first listed); an undo adds nothing.
void Gather(RunsSeen* seen, const RunHistory& run) {
  if (run.undo_run) return;
  if (!seen->last_night) seen->last_night = run;
  seen->areas.insert(run.settings.user_area);
  seen->areas.insert(run.settings.sysop_area);
  const std::optional<uint64_t> year = ReadDecimal(std::string_view(run.started).substr(0, 4));
  const std::optional<uint64_t> month = ReadDecimal(std::string_view(run.started).substr(5, 2));
  if (!year || !month || *month < 1 || *month > 12) return;
  Month& m = seen->months[int64_t(*year) * 12 + int64_t(*month) - 1];
  m.lowered += run.lowered_count;
  m.warned += run.warned;
  m.restored += uint32_t(run.restored.size());
}

// The runs, newest first, listed as they are read; what the later
// sections need gathered on the way.
RunsSeen WriteTheRuns(PageWriter* page, Host* host, const std::optional<Journal>& journal) {
  RunsSeen seen;
  *page += "<section id=\"runs\"><h2>The runs, newest first</h2>";
  if (journal) {
    *page += "<p>From the journal " + Html(journal->HostPath()) +
             " and its archive. The id is what <code>quorvane --undo</code> takes.</p>";
  }
  *page +=
      "<div class=\"scroll\"><table><thead><tr><th>Run</th><th>State</th><th>Started</th>"
      "<th>Settings</th><th class=\"n\">Lowered</th><th class=\"n\">Warned</th>"
      "<th class=\"n\">Restored</th></tr></thead><tbody>\n";
  // A run's rows, made in one buffer kept from run to run: a page of ten
  // years lists thousands.
  std::string row, state;
  const auto list = [&](const RunHistory& run) {
    ++seen.count;
    AppendRunRows(&row, &state, run);
    *page += row;
    Gather(&seen, run);
  };
  if (journal) ForEachRunNewestFirst(host, *journal, list);
  if (seen.count == 0) *page += "<tr><td colspan=\"7\">No night in the journal yet.</td></tr>";
  *page += "</tbody></table></div></section>\n";
  return seen;
}

// The months, from the first run's to this one, every month shown.
void WriteTheMonths(PageWriter* page, const RunsSeen& seen, const LocalTime& now) {
  *page += "<section id=\"history\"><h2>Users lowered, warned and restored per month</h2>";
  if (seen.months.empty()) {
    *page += "<p>No night in the journal yet.</p>";
  } else {
    const int64_t first = seen.months.begin()->first;
    const int64_t last =
        std::max(seen.months.rbegin()->first, int64_t(now.year) * 12 + now.month - 1);
    std::vector<std::vector<uint32_t>> columns;
    std::vector<std::string> labels;
    uint64_t lowered = 0, warned = 0, restored = 0;
    for (int64_t m = first; m <= last; ++m) {
      const auto it = seen.months.find(m);
      const Month counts = it == seen.months.end() ? Month{} : it->second;
      columns.push_back({counts.lowered, counts.warned, counts.restored});
      labels.push_back(MonthText(m));
      lowered += counts.lowered;
      warned += counts.warned;
      restored += counts.restored;
    }
    *page += BarChart(columns, labels, {kLoweredColour, kWarnedColour, kRestoredColour},
                      "Users lowered, warned and restored per month");
    *page += Legend({{"lowered", kLoweredColour},
                     {"warned", kWarnedColour},
                     {"restored (in the month of the night that lowered them)", kRestoredColour}});
    *page += "<p>" + Plural(seen.count, "run") + " from " + Html(MonthText(first)) + " to " +
             Html(MonthText(last)) + ": " + DecimalText(lowered) + " lowered, " +
             DecimalText(warned) + " warned, " + DecimalText(restored) + " restored.</p>";
  }
  *page += "</section>\n";
}

// The users whose registration runs out at a level within so many days,
// one by one: Inspector::ForEachComing.
using ForEachComingUser = std::function<void(
    uint16_t level, int32_t within, const std::function<void(uint64_t, const uint8_t*, int32_t)>&)>;

// The coming weeks, at the -E of the last night.
void WriteTheComing(PageWriter* page, const std::optional<RunHistory>& seen_night, int32_t today,
                    const ForEachComingUser& for_each_coming) {
  *page += "<section id=\"coming\"><h2>The coming " + DecimalText(kWeeksAhead) + " weeks</h2>";
  if (!seen_night) {
    *page += "<p>No night in the journal yet: no level to look at.</p>";
  } else {
    const RunHistory& last_night = *seen_night;
    const uint16_t level = last_night.settings.only_level;
    std::vector<uint32_t> weeks(kWeeksAhead, 0);
    struct Coming {
      int32_t days;
      uint64_t record;
      std::string name;
    };
    std::vector<Coming> coming;
    uint32_t past = 0;
    for_each_coming(level, kWeeksAhead * 7,
                    [&](uint64_t record, const uint8_t* user, int32_t days) {
                      if (days == 0) {
                        ++past;
                        return;
                      }
                      ++weeks[size_t(days - 1) / 7];
                      coming.push_back(Coming{days, record, UserRecord::NameAt(user)});
                    });
    std::stable_sort(coming.begin(), coming.end(),
                     [](const Coming& a, const Coming& b) { return a.days < b.days; });
    std::vector<std::vector<uint32_t>> columns;
    std::vector<std::string> labels;
    for (int32_t w = 0; w < kWeeksAhead; ++w) {
      columns.push_back({weeks[size_t(w)]});
      const CivilDate from = CivilDateOf(today + w * 7 + 1);
      std::string label;
      AppendDate(&label, from.year, from.month, from.day);
      labels.push_back(label.substr(5));
    }
    *page += "<p>Users at level " + DecimalText(level) +
             " (the <code>-E</code> of the last night, " + Html(last_night.id) +
             ") who run out each week from tomorrow; " + DecimalText(past) +
             (past == 1 ? " is" : " are") + " past the date already.</p>";
    *page += BarChart(columns, labels, {kLoweredColour}, "Users who run out per week");
    *page +=
        "<div class=\"scroll\"><table><thead><tr><th>Runs out</th><th class=\"n\">In days</th>"
        "<th class=\"n\">Record</th><th>Name</th></tr></thead><tbody>\n";
    for (const Coming& one : coming) {
      const CivilDate date = CivilDateOf(today + one.days);
      std::string day;
      AppendDate(&day, date.year, date.month, date.day);
      *page += "<tr><td>" + Html(day) + "</td><td class=\"n\">" + DecimalText(uint64_t(one.days)) +
               "</td><td class=\"n\">" + DecimalText(one.record) + "</td><td>" + BbsHtml(one.name) +
               "</td></tr>\n";
    }
    if (coming.empty()) *page += "<tr><td colspan=\"4\">Nobody.</td></tr>";
    *page += "</tbody></table></div>";
  }
  *page += "</section>\n";
}

// The areas the nights write, against what an area can hold;
// headers_size(area): the size of its header file, or nullopt.
void WriteTheAreas(PageWriter* page, const std::set<uint16_t>& areas,
                   const std::function<std::optional<uint64_t>(uint16_t)>& headers_size) {
  *page += "<section id=\"areas\"><h2>The areas the nights write</h2>";
  if (areas.empty()) {
    *page += "<p>No night in the journal yet.</p>";
  } else {
    *page +=
        "<div class=\"scroll\"><table><thead><tr><th class=\"n\">Area</th>"
        "<th class=\"n\">Messages</th><th class=\"n\">Of</th><th>Full</th><th></th></tr>"
        "</thead><tbody>\n";
    for (const uint16_t area : areas) {
      if (area < kFirstArea || area > kLastArea) continue;
      const std::optional<uint64_t> size = headers_size(area);
      const uint64_t messages =
          std::min<uint64_t>(size.value_or(0) / MessageHeader::kSize, kMaxMessagesPerArea);
      const uint32_t percent = uint32_t(messages * 100 / kMaxMessagesPerArea);
      const bool full = percent >= kNearlyFullPercent;
      *page += "<tr><td class=\"n\">" + DecimalText(area) + "</td><td class=\"n\">" +
               DecimalText(messages) + "</td><td class=\"n\">" + DecimalText(kMaxMessagesPerArea) +
               "</td><td><div class=\"bar" + std::string(full ? " full" : "") +
               "\"><div style=\"width:" +
               DecimalText(std::max<uint32_t>(percent, messages > 0 ? 1 : 0)) +
               "%\"></div></div></td><td" +
               std::string(full ? " class=\"full\">nearly full: " : ">") + DecimalText(percent) +
               "%" +
               std::string(full ? ", " + DecimalText(kMaxMessagesPerArea - messages) + " more fit"
                                : "") +
               "</td></tr>\n";
    }
    *page += "</tbody></table></div>";
  }
  *page += "</section>\n";
}

}  // namespace

int Inspector::Report(const std::vector<std::string>& args) {
  if (args.size() != 2)
    throw Error::Usage("report: give BBSDIR and the page to write (- for standard output)");
  Load(args[0]);
  const std::string& to = args[1];
  FileHandle file;
  if (to != "-") file = FileHandle::Open(host_, to, OpenMode::kReplace);
  PageWriter page(host_, to == "-" ? nullptr : &file);
  const LocalTime now = host_->Now();
  const int32_t today = TodayDayNumber(now);

  WriteTheHead(&page, constant_, args[0], now);
  const RunsSeen seen = WriteTheRuns(&page, host_, JournalOf(host_, paths_.user_base, constant_));
  WriteTheMonths(&page, seen, now);
  WriteTheComing(&page, seen.last_night, today,
                 [this](uint16_t level, int32_t within,
                        const std::function<void(uint64_t, const uint8_t*, int32_t)>& visit) {
                   ForEachComing(level, within, visit);
                 });
  WriteTheAreas(&page, seen.areas, [this](uint16_t area) {
    return SizeOf(AreaPathsFor(paths_.msg_base, area).header_file);
  });
  page +=
      "<footer><p>Read only: quorvane-inspect changed nothing of the BBS to make this "
      "page.</p></footer>\n</div></body></html>\n";
  page.Flush();
  // Closed, not synced: the page is no data of the BBS's, and one a power
  // cut takes is made again by running the command again.
  if (to != "-") file.Close();
  return 0;
}

}  // namespace quorvane
