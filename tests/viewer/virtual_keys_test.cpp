#include "remote_display/viewer/virtual_keys.h"

#include <gtest/gtest.h>

#include <Qt>

namespace remote_display {
namespace {

struct KeyCase {
  int qtKey;
  bool keypad;
  uint16_t virtualKey;
};

// Each row is one key as Qt reports it and the code the recorder expects.
const KeyCase kKeyCases[] = {
    // Letters and digits of the main block.
    {Qt::Key_A, false, 0x41}, {Qt::Key_M, false, 0x4D}, {Qt::Key_Z, false, 0x5A},
    {Qt::Key_0, false, 0x30}, {Qt::Key_5, false, 0x35}, {Qt::Key_9, false, 0x39},
    // Shifted digits keep their key's code.
    {Qt::Key_Exclam, false, 0x31}, {Qt::Key_At, false, 0x32}, {Qt::Key_NumberSign, false, 0x33},
    {Qt::Key_Dollar, false, 0x34}, {Qt::Key_Percent, false, 0x35}, {Qt::Key_AsciiCircum, false, 0x36},
    {Qt::Key_Ampersand, false, 0x37}, {Qt::Key_Asterisk, false, 0x38},
    {Qt::Key_ParenLeft, false, 0x39}, {Qt::Key_ParenRight, false, 0x30},
    // Arrows.
    {Qt::Key_Left, false, 37}, {Qt::Key_Up, false, 38}, {Qt::Key_Right, false, 39}, {Qt::Key_Down, false, 40},
    // Function keys.
    {Qt::Key_F1, false, 0x70}, {Qt::Key_F10, false, 0x79}, {Qt::Key_F12, false, 0x7B}, {Qt::Key_F24, false, 0x87},
    // Editing and navigation.
    {Qt::Key_Backspace, false, 0x08}, {Qt::Key_Tab, false, 0x09}, {Qt::Key_Backtab, false, 0x09},
    {Qt::Key_Return, false, 0x0D}, {Qt::Key_Escape, false, 0x1B}, {Qt::Key_Space, false, 0x20},
    {Qt::Key_PageUp, false, 0x21}, {Qt::Key_PageDown, false, 0x22}, {Qt::Key_End, false, 0x23},
    {Qt::Key_Home, false, 0x24}, {Qt::Key_Insert, false, 0x2D}, {Qt::Key_Delete, false, 0x2E},
    {Qt::Key_Pause, false, 0x13}, {Qt::Key_Print, false, 0x2C}, {Qt::Key_Clear, false, 0x0C},
    // The numeric keypad with Num Lock on.
    {Qt::Key_0, true, 0x60}, {Qt::Key_7, true, 0x67}, {Qt::Key_9, true, 0x69},
    {Qt::Key_Asterisk, true, 0x6A}, {Qt::Key_Plus, true, 0x6B}, {Qt::Key_Comma, true, 0x6C},
    {Qt::Key_Minus, true, 0x6D}, {Qt::Key_Period, true, 0x6E}, {Qt::Key_Slash, true, 0x6F},
    {Qt::Key_Enter, true, 0x0D},
    // The keypad with Num Lock off reports navigation keys.
    {Qt::Key_Home, true, 0x24}, {Qt::Key_Left, true, 37}, {Qt::Key_Clear, true, 0x0C},
    {Qt::Key_Insert, true, 0x2D}, {Qt::Key_Delete, true, 0x2E},
    // Modifiers and locks.
    {Qt::Key_Shift, false, 0x10}, {Qt::Key_Control, false, 0x11}, {Qt::Key_Alt, false, 0x12},
    {Qt::Key_Meta, false, 0x5B}, {Qt::Key_Menu, false, 0x5D}, {Qt::Key_CapsLock, false, 0x14},
    {Qt::Key_NumLock, false, 0x90}, {Qt::Key_ScrollLock, false, 0x91},
    // US-layout punctuation: both characters of a key cap give its code.
    {Qt::Key_Semicolon, false, 0xBA}, {Qt::Key_Colon, false, 0xBA},
    {Qt::Key_Equal, false, 0xBB}, {Qt::Key_Plus, false, 0xBB},
    {Qt::Key_Comma, false, 0xBC}, {Qt::Key_Less, false, 0xBC},
    {Qt::Key_Minus, false, 0xBD}, {Qt::Key_Underscore, false, 0xBD},
    {Qt::Key_Period, false, 0xBE}, {Qt::Key_Greater, false, 0xBE},
    {Qt::Key_Slash, false, 0xBF}, {Qt::Key_Question, false, 0xBF},
    {Qt::Key_QuoteLeft, false, 0xC0}, {Qt::Key_AsciiTilde, false, 0xC0},
    {Qt::Key_BracketLeft, false, 0xDB}, {Qt::Key_BraceLeft, false, 0xDB},
    {Qt::Key_Backslash, false, 0xDC}, {Qt::Key_Bar, false, 0xDC},
    {Qt::Key_BracketRight, false, 0xDD}, {Qt::Key_BraceRight, false, 0xDD},
    {Qt::Key_Apostrophe, false, 0xDE}, {Qt::Key_QuoteDbl, false, 0xDE},
    // Keys without a code.
    {Qt::Key_unknown, false, 0}, {Qt::Key_VolumeUp, false, 0}, {Qt::Key_Eacute, false, 0},
    {Qt::Key_F25, false, 0},
};

TEST(VirtualKeys, TableMatches) {
  for (const KeyCase& c : kKeyCases) {
    EXPECT_EQ(VirtualKeyForQtKey(c.qtKey, c.keypad), c.virtualKey)
        << "Qt key 0x" << std::hex << c.qtKey << (c.keypad ? " (keypad)" : "");
  }
}

TEST(VirtualKeys, EveryLetterAndDigitMapsToItsAsciiCode) {
  // Windows gives letters and main-block digits the code of their upper-case character.
  for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) EXPECT_EQ(VirtualKeyForQtKey(key, false), key);
  for (int key = Qt::Key_0; key <= Qt::Key_9; ++key) {
    EXPECT_EQ(VirtualKeyForQtKey(key, false), key);
    EXPECT_EQ(VirtualKeyForQtKey(key, true), 0x60 + (key - Qt::Key_0));
  }
}

}  // namespace
}  // namespace remote_display
