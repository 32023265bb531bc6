#pragma once

// The component that keeps the text field being edited above the on-screen keyboard, with an
// optional toolbar (previous, next, done) over the keyboard. A desktop keyboard covers nothing,
// so the switches are kept for the screens that read them and change no layout. Main thread only.
class KeyboardAvoidance {
 public:
  static KeyboardAvoidance& shared();

  KeyboardAvoidance(const KeyboardAvoidance&) = delete;
  KeyboardAvoidance& operator=(const KeyboardAvoidance&) = delete;

  bool enable = false;
  bool enableAutoToolbar = true;

 private:
  KeyboardAvoidance() = default;
};
