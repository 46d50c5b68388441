// quorvane-inspect report: one page that stands alone, naming every run, the
// users lowered and warned and those who run out soon, with no byte of a
// record able to break it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace qt {
namespace {

// The tags of page, balanced (void elements and "/>" aside), each a tag
// the page may use; every '<' of the page opens one. Empty when sound.
std::string MarkupProblem(const std::string& page) {
  static const std::set<std::string> kKnown = {
      "html", "head", "meta",    "title", "style", "body",  "div",    "header", "h1",
      "h2",   "p",    "section", "table", "thead", "tbody", "tr",     "th",     "td",
      "b",    "span", "svg",     "rect",  "line",  "text",  "footer", "code"};
  std::vector<std::string> open;
  size_t at = 0;
  if (page.rfind("<!DOCTYPE html>", 0) != 0) return "no doctype";
  at = page.find('\n');
  while ((at = page.find('<', at)) != std::string::npos) {
    const size_t end = page.find('>', at);
    if (end == std::string::npos) return "a tag not closed at " + std::to_string(at);
    std::string tag = page.substr(at + 1, end - at - 1);
    at = end + 1;
    const bool closing = !tag.empty() && tag[0] == '/';
    const bool self_closing = !tag.empty() && tag.back() == '/';
    if (closing) tag.erase(0, 1);
    const std::string name = tag.substr(0, tag.find_first_of(" /"));
    if (kKnown.count(name) == 0) return "an unknown tag <" + name + ">";
    if (name == "style") {  // its text is CSS, not markup
      at = page.find("</style>", at);
      if (at == std::string::npos) return "style not closed";
      at += 8;
      continue;
    }
    if (self_closing || name == "meta") continue;
    if (!closing) {
      open.push_back(name);
    } else if (open.empty() || open.back() != name) {
      return "</" + name + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
    } else {
      open.pop_back();
    }
  }
  return open.empty() ? "" : "<" + open.back() + "> never closed";
}

std::vector<std::string> RunIds(const std::string& journal) {
  std::vector<std::string> ids;
  for (size_t at = journal.find(" start "); at != std::string::npos;
       at = journal.find(" start ", at + 1)) {
    ids.push_back(IdOfLineAt(journal, at));
  }
  return ids;
}

TEST(ReportTest, ThePageNamesEveryRunAndUserAndNoRecordBreaksIt) {
  BbsTree tree(60);
  const std::string hostile = std::string("A<B&C\x01") + "D\"'>";
  tree.Write({{hostile, 20, kLongAgo},
              {"PLAIN USER", 20, kLongAgo},
              {"SOON", 20, RegoWord(2026, 12, 27)},
              {"LATER", 20, RegoWord(2027, 2, 10)},
              {"ELSEWHERE", 30, RegoWord(2027, 1, 10)}});
  tree.WriteTemplate("x\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-21 01:00:00").status, 0);
  std::vector<std::string> warn = kArgs;
  warn.push_back("-W7");
  ASSERT_EQ(RunQuorvane(warn, tree.work_dir(), tree.root(), "2026-12-22 01:00:00").status, 0);
  const std::vector<std::string> ids = RunIds(ReadText(tree.journal_path()));
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(RunQuorvane({"C:\\EZY", "--undo", ids[0]}, tree.work_dir(), tree.root(),
                        "2026-12-22 02:00:00")
                .status,
            0);
  const auto before = Snapshot(tree.root());
  const RunResult r = RunInspect({"report", "C:\\EZY", "page.html"}, tree.work_dir(), tree.root(),
                                 "2026-12-22 03:00:00");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = ReadText(tree.work_dir() + "/page.html");
  // Nothing of the BBS changed: the page is the only new file.
  auto after = Snapshot(tree.root());
  after.erase("work/page.html");
  EXPECT_EQ(after, before);
  EXPECT_EQ(MarkupProblem(page), "");
  for (const char c : page) {
    EXPECT_FALSE(uint8_t(c) < 32 && c != '\n') << "a control byte in the page";
  }
  // It stands alone: nothing fetched from anywhere.
  for (const char* outside : {"http:", "https:", "src=", "href=", "<script", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  const std::vector<std::string> all = RunIds(ReadText(tree.journal_path()));
  ASSERT_EQ(all.size(), 3u);  // the two nights and the undo
  for (const std::string& id : all)
    EXPECT_NE(page.find("<td>" + id + "</td>"), std::string::npos) << id;
  // The lowered, warned and coming, as the console shows them: code page
  // 437 as UTF-8 (the control byte as its glyph), every text escaped.
  const std::string shown =
      "A&lt;B&amp;C\u263a"
      "D&quot;&#39;&gt;";
  EXPECT_NE(page.find("<b>Lowered:</b> " + shown + ", PLAIN USER. "), std::string::npos) << page;
  EXPECT_NE(page.find("<b>Warned:</b> SOON. "), std::string::npos);
  EXPECT_NE(page.find("<td>LATER</td>"), std::string::npos);
  EXPECT_EQ(page.find("<td>ELSEWHERE</td>"), std::string::npos);  // at another level
  EXPECT_NE(page.find("undone"), std::string::npos);
  EXPECT_NE(page.find("EzyCom v1.21g"), std::string::npos);
  EXPECT_NE(page.find("quorvane-inspect 1.00a"), std::string::npos);
  // The same page on standard output.
  const RunResult out =
      RunInspect({"report", "C:\\EZY", "-"}, tree.work_dir(), tree.root(), "2026-12-22 03:00:00");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, page);
}

}  // namespace
}  // namespace qt
