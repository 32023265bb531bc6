#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextEditing.h"
#include "platform/ui/TextEditor.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextStyle.h"

namespace ui {

class TextField;

enum class TextBorderStyle { none, line, bezel, roundedRect };
// When an overlay (the clear button, a left or right view) shows.
enum class TextFieldViewMode { never, whileEditing, unlessEditing, always };
// Kept for the keyboard the platform would show; the desktop keyboard ignores them.
enum class KeyboardType {
  standard,
  asciiCapable,
  numbersAndPunctuation,
  url,
  numberPad,
  phonePad,
  emailAddress,
  decimalPad,
  webSearch
};
enum class ReturnKeyType { standard, go, join, next, route, search, send, done };
enum class TextAutocapitalization { none, words, sentences, allCharacters };
enum class TextAutocorrection { standard, no, yes };

// Asked and told about a text field's editing; every method has a default (allow, do nothing).
// Called on the main thread, synchronously, from the call that caused it.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField& field) { return (void)field, true; }
  virtual void textFieldDidBeginEditing(TextField& field) { (void)field; }
  virtual bool textFieldShouldEndEditing(TextField& field) { return (void)field, true; }
  virtual void textFieldDidEndEditing(TextField& field) { (void)field; }
  // Before typed text replaces `range` of the text (a deletion has an empty replacement).
  virtual bool textFieldShouldChangeCharacters(TextField& field, TextRange range, const std::string& replacement) {
    return (void)field, (void)range, (void)replacement, true;
  }
  virtual bool textFieldShouldClear(TextField& field) { return (void)field, true; }
  virtual bool textFieldShouldReturn(TextField& field) { return (void)field, true; }
};

// A one-line editable text. A tap (touch up inside) begins editing: the field asks its delegate,
// becomes the first responder, then tells the delegate (didBeginEditing) and sends
// editingDidBegin. Typed text goes in at the cursor after the delegate allowed it, and sends
// editingChanged; setting the text in code sends nothing. As on a desktop, a
// click places the cursor where it lands, a drag selects, a double click selects a word and a
// triple click everything; the keyboard selects and edits the selection (TextEditor). A drag held
// beyond the field's side scrolls it on a main-queue timer. A field that begins editing again keeps
// its cursor and selection. The return key
// asks shouldReturn and, when allowed, sends editingDidEndOnExit; when an action is bound to that
// event the field also ends editing. Editing ends when the field resigns the first responder (the
// delegate may refuse), with didEndEditing and then editingDidEnd. Disabling the field ends it too.
// The delegate is held weakly. Main thread only.
class TextField : public Control, public TextEditor, public TextStyle {
 public:
  // Posted synchronously on the main thread after the user changed the text (typing, deleting,
  // pasting, the clear button; not `setText`), with the field as the object, after editingChanged.
  static constexpr const char* textDidChangeNotification = "UITextFieldTextDidChangeNotification";
  static constexpr graphics::Color placeholderColor{0.7, 0.7, 0.72, 1};
  // Space between a border and the text.
  static constexpr double borderPadding = 7;
  static constexpr double clearButtonSize = 19;

  explicit TextField(const graphics::Rect& frame = {});
  static std::shared_ptr<TextField> make(const graphics::Rect& frame = {}) {
    return std::make_shared<TextField>(frame);
  }

  const std::string& text() const { return text_; }
  // Moves the cursor to the end and forgets the edits to undo; sends no event.
  void setText(std::string text);
  // The plain placeholder is the attributed one's characters; set plainly it shows in
  // placeholderColor and the field's font.
  const std::string& placeholder() const { return placeholder_.string(); }
  void setPlaceholder(std::string placeholder);
  const AttributedString& attributedPlaceholder() const { return placeholder_; }
  void setAttributedPlaceholder(AttributedString placeholder);

  TextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(TextBorderStyle style);
  // Stretched to the bounds; not drawn with the rounded-rectangle border, which has its own.
  const std::optional<graphics::Image>& background() const { return background_; }
  void setBackground(std::optional<graphics::Image> image);
  // The text is drawn as bullets, one per character.
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool secure);

  // The clear button shows, in its mode, only when there is text. A tap on it asks the delegate,
  // then empties the text and sends editingChanged.
  TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
  void setClearButtonMode(TextFieldViewMode mode);
  const ButtonPtr& clearButton() const { return clearButton_; }
  bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
  void setClearsOnBeginEditing(bool clears) { clearsOnBeginEditing_ = clears; }

  // Views at the left and right ends (their frames give their sizes), shown in their modes
  // (never unless set); the clear button sits left of the right view.
  const ViewPtr& leftView() const { return leftView_; }
  void setLeftView(ViewPtr view);
  TextFieldViewMode leftViewMode() const { return leftViewMode_; }
  void setLeftViewMode(TextFieldViewMode mode);
  const ViewPtr& rightView() const { return rightView_; }
  void setRightView(ViewPtr view);
  TextFieldViewMode rightViewMode() const { return rightViewMode_; }
  void setRightViewMode(TextFieldViewMode mode);

  KeyboardType keyboardType = KeyboardType::standard;
  ReturnKeyType returnKeyType = ReturnKeyType::standard;
  TextAutocapitalization autocapitalizationType = TextAutocapitalization::sentences;
  TextAutocorrection autocorrectionType = TextAutocorrection::standard;

  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::weak_ptr<TextFieldDelegate>& delegate) { delegate_ = delegate; }

  // The rectangle the text is drawn in: the bounds less the border's padding and the overlays.
  graphics::Rect textRect() const;
  // What the display layer draws in textRect: the text (bullets when secure) or the placeholder,
  // on one line, vertically centred and scrolled so that the cursor stays visible; while editing,
  // the cursor bar, or the selection's highlight (in the field's bounds space) when text is selected.
  struct DrawnText {
    TextLayout layout;
    graphics::Point origin;
    bool isPlaceholder = false;
    std::optional<graphics::Rect> cursor;
    std::optional<graphics::Rect> selection;
  };
  DrawnText drawnText() const;

  // The text's line height plus the border's padding; the width is free.
  graphics::Size intrinsicContentSize() const override;

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  void returnKey() override;
  void moveToLineEdge(bool end, bool selecting) override;

  // The text's byte index whose cursor place is nearest to `point` (in the bounds space).
  std::size_t indexAt(graphics::Point point) const;

  void touchesEnded(const TouchSet& touches) override;
  void layoutSubviews() override;
  std::type_index contentType() const override { return typeid(TextField); }

 protected:
  void firstResponderDidChange() override;
  void stateDidChange() override;
  void textStyleChanged(TextStyleChange change) override;
  bool beginTracking(const Touch& touch) override;
  bool continueTracking(const Touch& touch) override;
  void cancelTracking() override;

 private:
  const std::string& editedText() const override { return text_; }
  bool shouldReplace(TextRange range, const std::string& replacement) override;
  void replaceText(TextRange range, const std::string& replacement) override;
  void textEdited() override;
  void selectionChanged() override { setNeedsDisplay(); }
  std::string accepted(std::string text) const override;
  bool mayCopy() const override { return !secure_; }
  void draggedBeyondEdge() override;
  // Follows the pressed pointer at `location` (bounds space).
  void track(graphics::Point location);

  bool shows(TextFieldViewMode mode) const;
  void clearTapped();
  void postTextDidChange();
  void overlaysChanged();

  std::string text_;
  // Where the pressed pointer was last, for the drag held beyond the field's side.
  graphics::Point pressedAt_;
  AttributedString placeholder_;
  TextBorderStyle borderStyle_ = TextBorderStyle::none;
  std::optional<graphics::Image> background_;
  bool secure_ = false;
  TextFieldViewMode clearButtonMode_ = TextFieldViewMode::never;
  bool clearsOnBeginEditing_ = false;
  ButtonPtr clearButton_;
  ViewPtr leftView_;
  TextFieldViewMode leftViewMode_ = TextFieldViewMode::never;
  ViewPtr rightView_;
  TextFieldViewMode rightViewMode_ = TextFieldViewMode::never;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

using TextFieldPtr = std::shared_ptr<TextField>;

}  // namespace ui
