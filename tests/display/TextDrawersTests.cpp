/*
 * Renders small view trees into a QImage and checks the pixels against the layout that the
 * controls themselves report. A test builds a root view, adds a control, renders the root and then
 * asks the control for drawnText(). The origin, lines and runs in that answer are relative to the
 * control, so the control's own offset is added before a pixel is looked up. inkBox and inkAmount
 * reduce an image to a rectangle or a sum of darkness, and colourNear judges a single pixel. Two
 * tests compare whole images instead, one with QPainter's own drawing and one between threads.
 */
#include "platform/display/QtConversions.h"
#include "platform/display/Renderer.h"

#include "platform/graphics/Image.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace displaytest;

using graphics::Color;
using graphics::Font;
using graphics::Rect;
using graphics::Size;

// Initialised for the effect of the call, while the program's statics are set up and so ahead of
// the test bodies. Nothing reads the value, hence the attribute.
[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

// Text is measured with the installed fonts here, as the app does.
class TextDrawersTest : public ::testing::Test {
 protected:
  // Runs before each test, so a measurer that another test in the same program had set cannot
  // supply the widths that are compared with real pixels here.
  void SetUp() override { graphics::TextMeasurer::setCurrent(nullptr); }
};

// The white background is what the ink helpers rely on: they find text as whatever is darker than
// white.
ui::ViewPtr whiteRoot(Size size) {
  auto root = ui::View::make({{0, 0}, size});
  root->setBackgroundColor(kWhite);
  return root;
}

// One dark channel is enough: pure red (255, 0, 0) counts because its green is 0, while a pale
// grey of 230 does not. The faint outer pixels of an antialiased edge are therefore left out.
bool isInk(const QColor& color) {
  return color.red() < 200 || color.green() < 200 || color.blue() < 200;
}

// The smallest rectangle holding every pixel that is not (near) white inside `area`.
QRect inkBox(const QImage& image, const QRect& area) {
  // Starts as a null rectangle, and uniting a null rectangle with another gives the other one. An
  // area without ink therefore returns null, which callers test before they use the edges.
  QRect box;
  // QRect::bottom() and right() name the last row and column inside the rectangle, so the loops
  // must include them.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (isInk(image.pixelColor(x, y))) box = box.united(QRect(x, y, 1, 1));
    }
  }
  return box;
}

::testing::AssertionResult colourNear(const QImage& image, int x, int y, const QColor& expected, int tolerance = 8) {
  // Each colour channel is compared by itself and alpha is left out. With the default tolerance of
  // 8, an expected green of 153 accepts 145 to 161.
  const QColor actual = image.pixelColor(x, y);
  if (std::abs(actual.red() - expected.red()) > tolerance || std::abs(actual.green() - expected.green()) > tolerance ||
      std::abs(actual.blue() - expected.blue()) > tolerance) {
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(TextDrawersTest, LabelInkStaysInsideTheMeasuredLines) {
  // The three alignments move the same text within a label wider than the text, so a drawer that
  // ignored the reported origin or run position would miss in at least one of them.
  for (auto alignment : {ui::TextAlignment::left, ui::TextAlignment::center, ui::TextAlignment::right}) {
    SCOPED_TRACE(int(alignment));
    auto root = whiteRoot({200, 60});
    auto label = ui::Label::make({{10, 10}, {180, 40}});
    label->setFont(Font::system(20));
    label->setText("Hello, Wg");
    label->setTextAlignment(alignment);
    root->addSubview(label);
    const QImage image = display::Renderer().render(*root, {200, 60});
    // The label answers in its own coordinates; the 10 added in the checks below is the label's
    // offset in the root.
    const auto drawn = label->drawnText();
    const auto& line = drawn.layout.lines().at(0);
    const QRect ink = inkBox(image, image.rect());
    ASSERT_FALSE(ink.isNull());
    // Glyphs may overhang their advance by a pixel or two, no more.
    const double left = 10 + drawn.origin.x + line.runs.at(0).x;
    EXPECT_NEAR(ink.left(), left, 3);
    // right() is the last inked column, so the edge of the ink lies one further: ink in columns 10
    // to 59 ends at 60.
    EXPECT_NEAR(ink.right() + 1, left + line.width, 3);
    // Vertically there is no allowance: the ink has to stay within the line's box, from the drawn
    // origin down by the line's height.
    EXPECT_GE(ink.top(), 10 + drawn.origin.y);
    EXPECT_LE(ink.bottom(), 10 + drawn.origin.y + line.height);
  }
}

// The darkness of the ink inside `area`: 0 for white, 255 per black pixel.
long inkAmount(const QImage& image, const QRect& area) {
  // Sums 255 minus the grey value of each pixel, so a pixel of grey 155 adds 100. Antialiased
  // edges count in proportion, which lets two weights of one text be compared by their total.
  long amount = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) amount += 255 - qGray(image.pixel(x, y));
  }
  return amount;
}

// A name whose weight silently fell back to another face would draw as much ink as its neighbour,
// and a face drawn other than measured would end away from its measured width.
TEST_F(TextDrawersTest, EachWeightDrawsWithItsOwnFaceWhereItWasMeasured) {
  // Ordered from the lightest to the heaviest, since each name is compared with the one before it.
  // A new weight has to go in at its place in that order.
  const char* names[] = {"HelveticaNeue-Light", "HelveticaNeue", "HelveticaNeue-Medium", "HelveticaNeue-Semibold",
                         "HelveticaNeue-Bold"};
  const Size size{420, 60};
  // Zero lets the first name pass as soon as it draws anything; its ink then becomes the mark for
  // the second.
  long previousInk = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto root = whiteRoot(size);
    auto label = ui::Label::make({{10, 10}, {400, 40}});
    label->setFont(Font::named(name, 30));
    label->setText("Hello World Wide");
    root->addSubview(label);
    const QImage image = display::Renderer().render(*root, size);
    const auto drawn = label->drawnText();
    const auto& line = drawn.layout.lines().at(0);
    const QRect ink = inkBox(image, image.rect());
    ASSERT_FALSE(ink.isNull());
    // The tolerance of 2 pixels applies at the far end of a long text at size 30, where small
    // differences in glyph advances have added up.
    EXPECT_NEAR(ink.right() + 1, 10 + drawn.origin.x + line.runs.at(0).x + line.width, 2);
    const long amount = inkAmount(image, image.rect());
    // Asks for more than two percent extra: after an amount of 100000 the next weight needs more
    // than 102000. Two names that ended up on the same face would draw equal amounts and fail.
    EXPECT_GT(amount, previousInk * 1.02) << "no more ink than the next lighter weight";
    previousInk = amount;
  }
}

// Shaped text is kept between paints: a text painted again, in another font or size, or at
// another scale draws as the painter itself draws it there, not as it was kept from before.
TEST_F(TextDrawersTest, TextPaintedAgainDrawsAsThePainterDrawsIt) {
  const QString title = QStringLiteral("Kitchen speaker \u2014 W\u00e9st");
  struct Case {
    const char* name;
    QString text;
    Font font;
    double scale;
  };
  // The order matters. The second case repeats the first, so it can be drawn from kept shapes, and
  // the later ones change the weight, the size, the scale or the text, where reusing the first
  // shapes would give a wrong picture.
  const Case cases[] = {
      {"the system font", title, Font::system(17), 1},
      {"the same again", title, Font::system(17), 1},
      {"bold", title, Font::system(17, graphics::FontWeight::bold), 1},
      {"larger", title, Font::system(26), 1},
      {"at twice the scale", title, Font::system(17), 2},
      {"right-to-left words in the line", QStringLiteral("Song \u05e9\u05dc\u05d5\u05dd 12"), Font::system(17), 1},
  };
  // One renderer for all: the lines it shaped before are drawn from what it kept.
  const display::Renderer renderer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Size size{300, 40};
    auto root = whiteRoot(size);
    auto label = ui::Label::make({{0, 0}, size});
    label->setFont(c.font);
    label->setText(c.text.toStdString());
    root->addSubview(label);
    root->layoutIfNeeded();
    const QImage painted = renderer.render(*root, size, c.scale);

    // What the painter draws of the same line in the same font, from the same baseline.
    QImage expected(painted.size(), painted.format());
    // The reference has the size and format of the render because comparing two QImages takes both
    // into account; it starts white like the root view.
    expected.fill(Qt::white);
    {
      // The inner block ends the painter before the images are compared, so all its drawing has
      // reached `expected` by then.
      QPainter painter(&expected);
      painter.setRenderHint(QPainter::Antialiasing);
      // Scaling comes before toQFont, which is handed this painter and so sees it at the case's
      // scale.
      painter.scale(c.scale, c.scale);
      const auto drawn = label->drawnText();
      const auto& line = drawn.layout.lines().at(0);
      painter.setFont(display::toQFont(c.font, painter));
      painter.setPen(Qt::black);
      // Given a point, drawText takes the left end of the baseline and not the top of the text, so
      // the line's y and its baseline are both added to the origin.
      painter.drawText(QPointF(drawn.origin.x + line.runs.at(0).x, drawn.origin.y + line.y + line.baseline), c.text);
    }
    // Two blank images would be equal as well, so ink is required before equality means anything.
    ASSERT_FALSE(inkBox(painted, painted.rect()).isNull());
    EXPECT_EQ(painted, expected);
  }
}

// Each renderer keeps the shapes of its own thread: one made on another thread (a snapshot taken
// off the window's thread) draws the same text as the window's.
TEST_F(TextDrawersTest, ARendererOnAnotherThreadDrawsTheSameText) {
  const Size size{300, 40};
  auto root = whiteRoot(size);
  auto label = ui::Label::make({{0, 0}, size});
  label->setText("Living Room TV \u2014 Caf\u00e9");
  root->addSubview(label);
  // Lays the tree out on this thread first, so that the renders that follow start from a finished
  // layout.
  root->layoutIfNeeded();
  const display::Renderer renderer;
  const QImage first = renderer.render(*root, size);
  const QImage again = renderer.render(*root, size);
  QImage elsewhere;
  // The join comes at once, so the two threads never use the view tree at the same time, and
  // `elsewhere` is complete when it is compared.
  std::thread([&] {
    const display::Renderer own;
    elsewhere = own.render(*root, size);
    // Replaces the first picture, so what is compared below is a repeated paint by that thread's
    // renderer, the counterpart of `again`.
    elsewhere = own.render(*root, size);
  }).join();
  ASSERT_FALSE(inkBox(first, first.rect()).isNull());
  EXPECT_EQ(again, first);
  EXPECT_EQ(elsewhere, first);
}

TEST_F(TextDrawersTest, RunsPaintTheirColoursBackgroundsAndUnderlines) {
  auto root = whiteRoot({200, 60});
  auto label = ui::Label::make({{0, 0}, {200, 60}});
  ui::TextAttributes marked;
  marked.backgroundColor = kRed;
  ui::TextAttributes underlined;
  underlined.underline = ui::UnderlineStyle::single;
  underlined.foregroundColor = kBlue;
  label->setFont(Font::system(24));
  // Three stretches with different attributes: "ab" on red, a plain space, and the underlined
  // link.
  label->setAttributedText(ui::AttributedString("ab", marked).append(" ").append("link", underlined));
  root->addSubview(label);
  const QImage image = display::Renderer().render(*root, {200, 60});

  const auto drawn = label->drawnText();
  const auto& line = drawn.layout.lines().at(0);
  // The checks below index runs 0 to 2, so a wrong number of runs has to stop the test here.
  ASSERT_EQ(line.runs.size(), 3u);
  const double top = drawn.origin.y + line.y;
  // The background fills the run's whole line box (its top corner holds no glyph).
  EXPECT_TRUE(colourNear(image, int(line.runs[0].x) + 1, int(top) + 1, Qt::red));
  // The middle of the space: neither the red of the run before it nor the blue of the link may
  // spill over.
  EXPECT_TRUE(colourNear(image, int(line.runs[1].x + line.runs[1].width / 2), int(top) + 1, Qt::white));
  // The underline runs under the whole link in its colour, below the baseline.
  const int underlineY = int(top + line.baseline + 24 / 10.0 + 1);
  // The row sampled is a tenth of the font size plus one below the baseline, cut to a whole pixel:
  // with a top of 16 and a baseline of 22, 16 + 22 + 2.4 + 1 = 41.4 gives row 41. No letter of
  // "link" reaches down there. The wide tolerance of 40 allows for a line whose edge is blended
  // with white.
  for (double f : {0.1, 0.5, 0.9}) {
    EXPECT_TRUE(colourNear(image, int(line.runs[2].x + f * line.runs[2].width), underlineY, Qt::blue, 40)) << f;
  }
}

TEST_F(TextDrawersTest, ButtonBackgroundStretchesAndDarkensWhileHighlighted) {
  auto root = whiteRoot({100, 50});
  auto button = ui::Button::make(ui::ButtonType::custom, {{10, 10}, {80, 30}});
  // A picture of 2 by 2 for a button of 80 by 30: finding its colour near both far corners proves
  // that it was stretched.
  button->setBackgroundImage(graphics::Image::solid({2, 2}, {0, 1, 0, 1}, true), ui::ControlState::normal);
  root->addSubview(button);
  QImage image = display::Renderer().render(*root, {100, 50});
  EXPECT_TRUE(colourNear(image, 12, 12, QColor(0, 255, 0)));
  EXPECT_TRUE(colourNear(image, 87, 37, QColor(0, 255, 0)));
  EXPECT_TRUE(colourNear(image, 5, 5, Qt::white));
  button->setHighlighted(true);
  image = display::Renderer().render(*root, {100, 50});
  // Green falls from 255 to 153, which is 0.6 of its full value, while the button is highlighted.
  EXPECT_TRUE(colourNear(image, 50, 25, QColor(0, 153, 0)));
}

TEST_F(TextDrawersTest, TextFieldDrawsBordersBulletsAndTheCursor) {
  auto root = ui::View::make({{0, 0}, {220, 50}});
  // The grey root makes the field's own white background visible as something that was drawn.
  root->setBackgroundColor(Color{0.5, 0.5, 0.5, 1});
  auto field = ui::TextField::make({{10, 10}, {200, 30}});
  field->setBorderStyle(ui::TextBorderStyle::roundedRect);
  field->setFont(Font::system(16));
  field->setSecureTextEntry(true);
  field->setText("secret");
  root->addSubview(field);
  // The field has to be the first responder before the render, because the test goes on to look
  // for the cursor.
  ASSERT_TRUE(field->becomeFirstResponder());
  const QImage image = display::Renderer().render(*root, {220, 50});

  EXPECT_TRUE(colourNear(image, 200, 13, Qt::white));  // inside the rounded border, right of the text
  const auto drawn = field->drawnText();
  const auto& line = drawn.layout.lines().at(0);
  // Six bullets of ink where the layout put them, and the cursor bar after them.
  const QRect textArea(10 + int(drawn.origin.x), 10 + int(drawn.origin.y), int(line.width), int(line.height));
  // The search is limited to the text's rectangle: the grey root, at about 128 per channel, would
  // itself count as ink.
  const QRect ink = inkBox(image, textArea);
  ASSERT_FALSE(ink.isNull());
  EXPECT_LE(ink.right(), textArea.right() + 1);
  ASSERT_TRUE(drawn.cursor);
  const QColor tint = QColor::fromRgbF(0, float(122.0 / 255), 1);
  // Samples one point in from the bar's left side and five down from its top, so that the pixel
  // lies within the bar and not on its edge.
  EXPECT_TRUE(colourNear(image, 10 + int(drawn.cursor->origin.x + 1), 10 + int(drawn.cursor->origin.y + 5), tint));
  // The first responder is shared by the whole program, so it is given up before the next test.
  field->resignFirstResponder();
}

TEST_F(TextDrawersTest, SnapshotOfTheTextControls) {
  auto root = whiteRoot({320, 300});
  auto title = ui::Label::make({{20, 20}, {280, 30}});
  title->setFont(Font::named("HelveticaNeue-Light", 14));
  title->setText("Volume of the living-room speaker, wrapped and truncated in the middle of the line");
  // The text is far longer than the label's 280 points, so the line has to be cut for the picture.
  title->setLineBreakMode(ui::LineBreakMode::truncateMiddle);
  root->addSubview(title);

  auto body = ui::Label::make({{20, 60}, {280, 60}});
  body->setNumberOfLines(0);
  body->setFont(Font::system(13));
  ui::TextAttributes link;
  link.underline = ui::UnderlineStyle::single;
  link.foregroundColor = Color{0, 0.8, 0.8, 1};
  body->setAttributedText(
      ui::AttributedString("Devices are found on your Wi-Fi network. ").append("Check connection", link));
  root->addSubview(body);

  auto button = ui::Button::make(ui::ButtonType::system, {{20, 130}, {130, 40}});
  button->setTitle("Play", ui::ControlState::normal);
  button->setImage(graphics::Image::solid({16, 16}, kRed, true), ui::ControlState::normal);
  button->setImageEdgeInsets({0, -4, 0, 4});
  root->addSubview(button);

  auto field = ui::TextField::make({{20, 180}, {280, 34}});
  field->setBorderStyle(ui::TextBorderStyle::roundedRect);
  field->setPlaceholder("Subject");
  root->addSubview(field);

  auto text = ui::TextView::make({{20, 220}, {280, 70}});
  text->setBackgroundColor(Color{0.95, 0.95, 0.95, 1});
  text->setText("A message that runs over more than one line,\nwith a line break of its own.");
  root->addSubview(text);
  root->layoutIfNeeded();

  const QImage image = display::Renderer().render(*root, {320, 300});
  // Two of the controls are checked for ink, at the places where their frames put them; the look
  // of the rest is left to the saved picture.
  EXPECT_FALSE(inkBox(image, QRect(20, 20, 280, 30)).isNull());
  EXPECT_FALSE(inkBox(image, QRect(20, 180, 280, 34)).isNull());  // the placeholder
  saveSnapshot(*root, {320, 300}, "text-controls");
}

}  // namespace
