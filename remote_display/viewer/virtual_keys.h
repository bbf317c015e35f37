#pragma once
// Qt's key codes translated to the Windows virtual-key codes that recorders expect in a
// key message. The keyboard is read as a US layout: a punctuation key sends the code of
// its key cap whichever of its two characters Qt reports.

#include <cstdint>

namespace remote_display {

// Virtual-key codes that the input handlers treat specially.
inline constexpr uint16_t kVkLeft = 0x25;
inline constexpr uint16_t kVkUp = 0x26;
inline constexpr uint16_t kVkRight = 0x27;
inline constexpr uint16_t kVkDown = 0x28;

// The virtual-key code for a Qt key (a Qt::Key value); `keypad` tells that Qt flagged
// the key as coming from the numeric keypad. 0 for a key that has no code.
uint16_t VirtualKeyForQtKey(int qtKey, bool keypad);

}  // namespace remote_display
