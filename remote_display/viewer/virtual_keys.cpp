#include "remote_display/viewer/virtual_keys.h"

#include <Qt>
#include <array>

namespace remote_display {

namespace {

enum class Pad { kMain, kKeypad, kEither };

// One row maps a run of consecutive Qt keys to a run of consecutive virtual keys.
struct KeyRange {
  int firstQtKey;
  int lastQtKey;
  uint16_t firstVirtualKey;
  Pad pad;
};

// Rows for the keypad come before the rows that match either origin, so that a keypad
// digit finds its own code first.
constexpr std::array kKeyTable{
    // The numeric keypad with Num Lock on.
    KeyRange{Qt::Key_0, Qt::Key_9, 0x60, Pad::kKeypad},          // VK_NUMPAD0..9
    KeyRange{Qt::Key_Asterisk, Qt::Key_Asterisk, 0x6A, Pad::kKeypad},  // VK_MULTIPLY
    KeyRange{Qt::Key_Plus, Qt::Key_Plus, 0x6B, Pad::kKeypad},     // VK_ADD
    KeyRange{Qt::Key_Comma, Qt::Key_Comma, 0x6C, Pad::kKeypad},   // VK_SEPARATOR
    KeyRange{Qt::Key_Minus, Qt::Key_Minus, 0x6D, Pad::kKeypad},   // VK_SUBTRACT
    KeyRange{Qt::Key_Period, Qt::Key_Period, 0x6E, Pad::kKeypad}, // VK_DECIMAL
    KeyRange{Qt::Key_Slash, Qt::Key_Slash, 0x6F, Pad::kKeypad},   // VK_DIVIDE
    KeyRange{Qt::Key_Enter, Qt::Key_Enter, 0x0D, Pad::kEither},   // VK_RETURN

    // Letters and digits of the main block.
    KeyRange{Qt::Key_A, Qt::Key_Z, 0x41, Pad::kMain},
    KeyRange{Qt::Key_0, Qt::Key_9, 0x30, Pad::kMain},
    // Shifted digits, as a US keyboard produces them.
    KeyRange{Qt::Key_Exclam, Qt::Key_Exclam, 0x31, Pad::kMain},
    KeyRange{Qt::Key_At, Qt::Key_At, 0x32, Pad::kMain},
    KeyRange{Qt::Key_NumberSign, Qt::Key_NumberSign, 0x33, Pad::kMain},
    KeyRange{Qt::Key_Dollar, Qt::Key_Dollar, 0x34, Pad::kMain},
    KeyRange{Qt::Key_Percent, Qt::Key_Percent, 0x35, Pad::kMain},
    KeyRange{Qt::Key_AsciiCircum, Qt::Key_AsciiCircum, 0x36, Pad::kMain},
    KeyRange{Qt::Key_Ampersand, Qt::Key_Ampersand, 0x37, Pad::kMain},
    KeyRange{Qt::Key_Asterisk, Qt::Key_Asterisk, 0x38, Pad::kMain},
    KeyRange{Qt::Key_ParenLeft, Qt::Key_ParenLeft, 0x39, Pad::kMain},
    KeyRange{Qt::Key_ParenRight, Qt::Key_ParenRight, 0x30, Pad::kMain},

    // US-layout punctuation keys, both characters of each cap.
    KeyRange{Qt::Key_Semicolon, Qt::Key_Semicolon, 0xBA, Pad::kMain},   // VK_OEM_1
    KeyRange{Qt::Key_Colon, Qt::Key_Colon, 0xBA, Pad::kMain},
    KeyRange{Qt::Key_Equal, Qt::Key_Equal, 0xBB, Pad::kMain},           // VK_OEM_PLUS
    KeyRange{Qt::Key_Plus, Qt::Key_Plus, 0xBB, Pad::kMain},
    KeyRange{Qt::Key_Comma, Qt::Key_Comma, 0xBC, Pad::kMain},           // VK_OEM_COMMA
    KeyRange{Qt::Key_Less, Qt::Key_Less, 0xBC, Pad::kMain},
    KeyRange{Qt::Key_Minus, Qt::Key_Minus, 0xBD, Pad::kMain},           // VK_OEM_MINUS
    KeyRange{Qt::Key_Underscore, Qt::Key_Underscore, 0xBD, Pad::kMain},
    KeyRange{Qt::Key_Period, Qt::Key_Period, 0xBE, Pad::kMain},         // VK_OEM_PERIOD
    KeyRange{Qt::Key_Greater, Qt::Key_Greater, 0xBE, Pad::kMain},
    KeyRange{Qt::Key_Slash, Qt::Key_Slash, 0xBF, Pad::kMain},           // VK_OEM_2
    KeyRange{Qt::Key_Question, Qt::Key_Question, 0xBF, Pad::kMain},
    KeyRange{Qt::Key_QuoteLeft, Qt::Key_QuoteLeft, 0xC0, Pad::kMain},   // VK_OEM_3
    KeyRange{Qt::Key_AsciiTilde, Qt::Key_AsciiTilde, 0xC0, Pad::kMain},
    KeyRange{Qt::Key_BracketLeft, Qt::Key_BracketLeft, 0xDB, Pad::kMain},  // VK_OEM_4
    KeyRange{Qt::Key_BraceLeft, Qt::Key_BraceLeft, 0xDB, Pad::kMain},
    KeyRange{Qt::Key_Backslash, Qt::Key_Backslash, 0xDC, Pad::kMain},   // VK_OEM_5
    KeyRange{Qt::Key_Bar, Qt::Key_Bar, 0xDC, Pad::kMain},
    KeyRange{Qt::Key_BracketRight, Qt::Key_BracketRight, 0xDD, Pad::kMain},  // VK_OEM_6
    KeyRange{Qt::Key_BraceRight, Qt::Key_BraceRight, 0xDD, Pad::kMain},
    KeyRange{Qt::Key_Apostrophe, Qt::Key_Apostrophe, 0xDE, Pad::kMain},  // VK_OEM_7
    KeyRange{Qt::Key_QuoteDbl, Qt::Key_QuoteDbl, 0xDE, Pad::kMain},
    KeyRange{Qt::Key_Space, Qt::Key_Space, 0x20, Pad::kMain},           // VK_SPACE

    // Function keys.
    KeyRange{Qt::Key_F1, Qt::Key_F24, 0x70, Pad::kEither},  // VK_F1..VK_F24

    // Editing, navigation and the keypad with Num Lock off, which reports the same keys.
    KeyRange{Qt::Key_Escape, Qt::Key_Escape, 0x1B, Pad::kEither},
    KeyRange{Qt::Key_Tab, Qt::Key_Tab, 0x09, Pad::kEither},
    KeyRange{Qt::Key_Backtab, Qt::Key_Backtab, 0x09, Pad::kEither},
    KeyRange{Qt::Key_Backspace, Qt::Key_Backspace, 0x08, Pad::kEither},
    KeyRange{Qt::Key_Return, Qt::Key_Return, 0x0D, Pad::kEither},
    KeyRange{Qt::Key_Insert, Qt::Key_Insert, 0x2D, Pad::kEither},
    KeyRange{Qt::Key_Delete, Qt::Key_Delete, 0x2E, Pad::kEither},
    KeyRange{Qt::Key_Pause, Qt::Key_Pause, 0x13, Pad::kEither},
    KeyRange{Qt::Key_Print, Qt::Key_Print, 0x2C, Pad::kEither},     // VK_SNAPSHOT
    KeyRange{Qt::Key_SysReq, Qt::Key_SysReq, 0x2C, Pad::kEither},
    KeyRange{Qt::Key_Clear, Qt::Key_Clear, 0x0C, Pad::kEither},
    KeyRange{Qt::Key_Home, Qt::Key_Home, 0x24, Pad::kEither},
    KeyRange{Qt::Key_End, Qt::Key_End, 0x23, Pad::kEither},
    KeyRange{Qt::Key_Left, Qt::Key_Down, 0x25, Pad::kEither},      // left, up, right, down
    KeyRange{Qt::Key_PageUp, Qt::Key_PageUp, 0x21, Pad::kEither},   // VK_PRIOR
    KeyRange{Qt::Key_PageDown, Qt::Key_PageDown, 0x22, Pad::kEither},  // VK_NEXT
    KeyRange{Qt::Key_Select, Qt::Key_Select, 0x29, Pad::kEither},
    KeyRange{Qt::Key_Execute, Qt::Key_Execute, 0x2B, Pad::kEither},
    KeyRange{Qt::Key_Help, Qt::Key_Help, 0x2F, Pad::kEither},

    // Modifiers and locks.
    KeyRange{Qt::Key_Shift, Qt::Key_Shift, 0x10, Pad::kEither},
    KeyRange{Qt::Key_Control, Qt::Key_Control, 0x11, Pad::kEither},
    KeyRange{Qt::Key_Alt, Qt::Key_Alt, 0x12, Pad::kEither},         // VK_MENU
    KeyRange{Qt::Key_AltGr, Qt::Key_AltGr, 0x12, Pad::kEither},
    KeyRange{Qt::Key_Meta, Qt::Key_Meta, 0x5B, Pad::kEither},       // VK_LWIN
    KeyRange{Qt::Key_Super_L, Qt::Key_Super_L, 0x5B, Pad::kEither},
    KeyRange{Qt::Key_Super_R, Qt::Key_Super_R, 0x5C, Pad::kEither}, // VK_RWIN
    KeyRange{Qt::Key_Menu, Qt::Key_Menu, 0x5D, Pad::kEither},       // VK_APPS
    KeyRange{Qt::Key_CapsLock, Qt::Key_CapsLock, 0x14, Pad::kEither},
    KeyRange{Qt::Key_NumLock, Qt::Key_NumLock, 0x90, Pad::kEither},
    KeyRange{Qt::Key_ScrollLock, Qt::Key_ScrollLock, 0x91, Pad::kEither},
};

bool PadMatches(Pad pad, bool keypad) {
  switch (pad) {
    case Pad::kMain:
      return !keypad;
    case Pad::kKeypad:
      return keypad;
    case Pad::kEither:
      return true;
  }
  return false;
}

}  // namespace

uint16_t VirtualKeyForQtKey(int qtKey, bool keypad) {
  for (const KeyRange& row : kKeyTable) {
    if (qtKey < row.firstQtKey || qtKey > row.lastQtKey || !PadMatches(row.pad, keypad)) continue;
    return static_cast<uint16_t>(row.firstVirtualKey + (qtKey - row.firstQtKey));
  }
  return 0;
}

}  // namespace remote_display
