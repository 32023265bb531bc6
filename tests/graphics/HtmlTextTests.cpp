/*
 * Checks that htmlTextRuns turns an HTML snippet into a flat list of styled text runs. Small
 * builders make the expected runs by nesting, as in link(colored(run(...))), and expectRuns
 * compares them with the actual list field by field. PrintTo makes failures readable; it stands in
 * namespace graphics beside the run type, where GoogleTest finds it by argument-dependent lookup.
 */
#include "platform/graphics/HtmlText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace graphics {

void PrintTo(const HtmlTextRun& run, std::ostream* out) {
  *out << "{\"" << run.text << "\" family=\"" << run.font.family() << "\" size=" << run.font.size()
       << " weight=" << static_cast<int>(run.font.weight()) << (run.font.italic() ? " italic" : "")
       << (run.underline ? " underline" : "");
  if (run.color)
    *out << " rgba=" << run.color->red << "," << run.color->green << "," << run.color->blue << "," << run.color->alpha;
  if (run.link) *out << " link=" << *run.link;
  *out << "}";
}

namespace {

constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kRed{1, 0, 0, 1};
// 238.0 keeps the division in floating point; 238 / 255 in integers would be 0.
constexpr Color kLinkBlue{0, 0, 238.0 / 255, 1};

HtmlTextRun run(std::string text, Font font = Font::system(kHtmlDefaultFontSize)) {
  HtmlTextRun result;
  result.text = std::move(text);
  result.font = std::move(font);
  return result;
}

HtmlTextRun colored(HtmlTextRun r, Color color) {
  r.color = color;
  return r;
}

HtmlTextRun link(HtmlTextRun r, std::string href) {
  r.link = std::move(href);
  r.underline = true;
  // Blue is the default only: a run coloured before it becomes a link keeps its colour, which is
  // how the case with the author's red is built.
  if (!r.color) r.color = kLinkBlue;
  return r;
}

HtmlTextRun underlined(HtmlTextRun r) {
  r.underline = true;
  return r;
}

// Colours come back through Qt's 16-bit channels.
bool near(const std::optional<Color>& a, const std::optional<Color>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  // The bound is about half an 8-bit step. Rounding to 16 bits stays far below it, while two
  // colours a full step apart, 1 / 255, still count as different.
  auto close = [](double x, double y) { return std::abs(x - y) < 1.0 / 512; };
  return close(a->red, b->red) && close(a->green, b->green) && close(a->blue, b->blue) && close(a->alpha, b->alpha);
}

void expectRuns(const std::vector<HtmlTextRun>& actual, const std::vector<HtmlTextRun>& expected) {
  // The loop indexes both lists by the actual size, so a differing count has to end the comparison
  // here. ASSERT leaves this helper only; the caller goes on with its next case.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + " " + ::testing::PrintToString(actual[i]));
    EXPECT_EQ(actual[i].text, expected[i].text);
    EXPECT_EQ(actual[i].font, expected[i].font);
    EXPECT_TRUE(near(actual[i].color, expected[i].color)) << ::testing::PrintToString(expected[i]);
    EXPECT_EQ(actual[i].underline, expected[i].underline);
    EXPECT_EQ(actual[i].link, expected[i].link);
  }
}

struct Case {
  const char* name;
  std::string html;
  std::vector<HtmlTextRun> runs;
};

TEST(HtmlText, SnippetsBecomeStyledRuns) {
  const Font plain = Font::system(kHtmlDefaultFontSize);
  // The bold cases write the size as 12, so they hold only while kHtmlDefaultFontSize is 12.
  // Neighbouring text of one style is expected as a single run, with paragraph ends and <br> as
  // newlines inside it.
  const std::vector<Case> cases = {
      {"plain text", "Hello", {run("Hello")}},
      {"empty", "", {}},
      {"entities", "a &lt;b&gt; &amp; &quot;c&quot;", {run("a <b> & \"c\"")}},
      {"bold, italic and underline",
       "<b>B</b> <i>I</i> <u>U</u> <strong><em>both</em></strong>",
       {run("B", Font::system(12, FontWeight::bold)), run(" "), run("I", plain.withItalic()), run(" "),
        underlined(run("U")), run(" "), run("both", Font::system(12, FontWeight::bold).withItalic())}},
      {"css weight, size, family and colour",
       "<span style=\"font-weight:600; font-size:20pt; font-family:Courier; color:#ff0000\">x</span>y",
       {colored(run("x", Font("Courier", 20, FontWeight::semibold)), kRed), run("y")}},
      {"link with its href as written",
       "Go <a href=\"https://example.org/a?x=1&amp;y=2\">there</a>.",
       {run("Go "), link(run("there"), "https://example.org/a?x=1&y=2"), run(".")}},
      {"style element after the text styles all of it",
       "Tap <a href=\"beamora://offer\">here</a><style>body{font-size:17px; color:rgb(0,0,0);}</style>",
       {colored(run("Tap ", Font::system(17)), kBlack), link(run("here", Font::system(17)), "beamora://offer")}},
      {"author colour on a link wins",
       "<style>a{color:red}</style><a href=\"x\">l</a>",
       {link(colored(run("l"), kRed), "x")}},
      {"paragraphs and line breaks", "<p>one</p><p>two<br>three</p>", {run("one\ntwo\nthree")}},
      {"images are left out",
       "<img src=\"http://127.0.0.1:9/i.png\">after<img src=\"file:///etc/hostname\">",
       {run("after")}},
      {"scripts are not text", "<script>alert(1)</script>ok", {run("ok")}},
      {"unclosed tags",
       "<b>bold <i>both",
       {run("bold ", Font::system(12, FontWeight::bold)),
        run("both", Font::system(12, FontWeight::bold).withItalic())}},
      {"UTF-8 text", "<b>Grüße</b> 日本", {run("Grüße", Font::system(12, FontWeight::bold)), run(" 日本")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRuns(htmlTextRuns(c.html), c.runs);
  }
}

TEST(HtmlText, LongInputIsCutOnACodePointBoundary) {
  // Two-byte characters from an odd offset, so that the limit falls inside one.
  std::string html = "x";
  while (html.size() < kMaxHtmlBytes + 100) html += "é";
  const auto runs = htmlTextRuns(html);
  ASSERT_EQ(runs.size(), 1u);
  // The limit is even and the characters start at odd offsets. With a limit of 10, "x" and four
  // whole characters make 9 bytes and the tenth would be half a character, so one byte less than
  // the limit remains.
  EXPECT_EQ(runs[0].text.size(), kMaxHtmlBytes - 1);
  EXPECT_EQ(runs[0].text.back(), "é"[1]);
}

}  // namespace
}  // namespace graphics
