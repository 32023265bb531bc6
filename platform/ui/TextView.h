#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/TextEditing.h"
#include "platform/ui/TextEditor.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextStyle.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

namespace ui {

class TextView;

// Asked and told about a text view's editing; every method has a default (allow, do nothing).
// Called on the main thread, synchronously, from the call that caused it.
class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(TextView& view) { return (void)view, true; }
  virtual void textViewDidBeginEditing(TextView& view) { (void)view; }
  virtual bool textViewShouldEndEditing(TextView& view) { return (void)view, true; }
  virtual void textViewDidEndEditing(TextView& view) { (void)view; }
  // Before typed text replaces `range` (a deletion has an empty replacement, return a "\n").
  virtual bool textViewShouldChangeText(TextView& view, TextRange range, const std::string& replacement) {
    return (void)view, (void)range, (void)replacement, true;
  }
  // After typing changed the text (setting it in code does not tell).
  virtual void textViewDidChange(TextView& view) { (void)view; }
};

// A multi-line text, top-aligned and wrapped at words within its bounds less textContainerInset.
// When editable, a tap makes it the first responder (the delegate may refuse), which begins
// editing; typing goes in at the cursor, return inserts a line break. Editing ends when it resigns.
// As on a desktop, a click places the cursor where it lands, a drag selects, a double click
// selects a word and a triple click a paragraph; the keyboard selects and edits the selection
// (TextEditor). A view that begins editing again keeps its cursor and selection.
// A text taller than the view scrolls: the wheel moves it (what it cannot take goes on to the views
// around it), the cursor's line is kept in sight while it moves or the text is edited, and a drag
// held above or below the view scrolls it line by line on a main-queue timer.
// The delegate is held weakly. Main thread only.
class TextView : public View, public TextEditor, public TextStyle {
 public:
  // Posted synchronously on the main thread after the user changed the text (typing, deleting,
  // pasting; not `setText`), with the view as the object, after the delegate's textViewDidChange.
  static constexpr const char* textDidChangeNotification = "UITextViewTextDidChangeNotification";
  // The phone's 8 points above and below, and its 5-point line padding at the sides.
  static constexpr EdgeInsets defaultTextContainerInset{8, 5, 8, 5};

  explicit TextView(const graphics::Rect& frame = {}) : View(frame) {}
  static std::shared_ptr<TextView> make(const graphics::Rect& frame = {}) { return std::make_shared<TextView>(frame); }

  const std::string& text() const { return text_.string(); }
  // Plain text in the view's font and colour; moves the cursor to the end, forgets the edits to
  // undo, tells nobody.
  void setText(std::string text);
  const AttributedString& attributedText() const { return text_; }
  void setAttributedText(AttributedString text);

  // Both true unless set; a view that is not editable never becomes the first responder.
  bool isEditable() const { return editable_; }
  void setEditable(bool editable);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }
  const EdgeInsets& textContainerInset() const { return inset_; }
  void setTextContainerInset(const EdgeInsets& inset);

  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::weak_ptr<TextViewDelegate>& delegate) { delegate_ = delegate; }

  // How far the text is scrolled up, in points: 0 to the content's height less the view's.
  graphics::Point contentOffset() const;
  void setContentOffset(graphics::Point offset);
  // The text wrapped at the view's width, plus the insets.
  graphics::Size contentSize() const;

  // What the display layer draws: the lines from the top-left of the inset bounds, scrolled by the
  // content offset; while editing, the cursor bar, or the selection's highlight (a rectangle per
  // line, in the bounds space) when text is selected.
  struct DrawnText {
    TextLayout layout;
    graphics::Point origin;
    std::optional<graphics::Rect> cursor;
    std::vector<graphics::Rect> selection;
  };
  DrawnText drawnText() const;
  // The text wrapped at the width, plus the insets.
  graphics::Size sizeThatFits(graphics::Size size) const;

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  void returnKey() override;
  void moveToLineEdge(bool end, bool selecting) override;
  void moveLines(int lines, bool selecting) override;

  // The text's byte index whose cursor place is nearest to `point` (in the bounds space).
  std::size_t indexAt(graphics::Point point) const;

  // An editable or selectable view keeps its touches (a tap on an editable one begins editing);
  // otherwise they go on to the superview.
  // A tap places the cursor.
  bool takesTaps() const override { return true; }
  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;
  void scrollWheel(graphics::Point location, graphics::Point delta) override;

  std::type_index contentType() const override { return typeid(TextView); }

 protected:
  void firstResponderDidChange() override;
  // Text views have no intrinsic size: any change of style only repaints.
  void textStyleChanged(TextStyleChange change) override;

 private:
  TextLayout layoutFor(double width) const;
  TextLayout layoutFor(const AttributedString& text, double width) const;
  const std::string& editedText() const override { return text_.string(); }
  bool shouldReplace(TextRange range, const std::string& replacement) override;
  void replaceText(TextRange range, const std::string& replacement) override;
  void textEdited() override;
  void selectionChanged() override;
  void draggedBeyondEdge() override;
  // The highest content offset: the content's height less the view's, never below 0.
  double maximumOffset() const;
  // Scrolls as little as brings the cursor's line (the selection's moving end) into sight.
  void scrollToCursor();

  AttributedString text_;
  // The press being followed.
  TouchPtr pressed_;
  // How far the text is scrolled, as asked (read clamped to the content).
  double offset_ = 0;
  bool editable_ = true;
  bool selectable_ = true;
  EdgeInsets inset_ = defaultTextContainerInset;
  std::weak_ptr<TextViewDelegate> delegate_;
};

using TextViewPtr = std::shared_ptr<TextView>;

}  // namespace ui
